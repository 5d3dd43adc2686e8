// dbinit: writes the empty local database of an installation.
// Usage: dbinit <path of db.db> [--password <password>]
// Without --password the password is the installation's (install.ini beside the file,
// else the built-in default).
#include "common/install_config.h"
#include "store/database.h"
#include "store/schema.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTextStream>

using namespace Qt::StringLiterals;

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QTextStream err(stderr);

    QString password;
    if (const qsizetype at = args.indexOf(u"--password"_s); at >= 0) {
        if (at + 1 >= args.size()) {
            err << "dbinit: --password needs a value\n";
            return 2;
        }
        password = args.at(at + 1);
        args.remove(at, 2);
    }
    if (args.size() != 1) {
        err << "usage: dbinit <path of db.db> [--password <password>]\n";
        return 2;
    }
    const QString path = QFileInfo(args.first()).absoluteFilePath();
    if (password.isEmpty())
        password = InstallConfig::fromFile(QFileInfo(path).dir().filePath(u"install.ini"_s)).databasePassword;

    try {
        CreateDatabaseFile(path, password);
    } catch (const StoreError& e) {
        err << "dbinit: " << e.message() << '\n';
        return 1;
    }
    return 0;
}
