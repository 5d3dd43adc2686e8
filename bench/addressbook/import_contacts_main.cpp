// import-contacts DBFILE FILE: the contacts import end to end as one program run - open the
// database, read the file, store every row in telbook - for timing from outside.
#include "addressbook/contact_import.h"
#include "store/database.h"
#include "store/schema.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <ctime>

using namespace Qt::StringLiterals;

namespace {
double CpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

QString ResidentMemory()
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return u"?"_s;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return QString::fromLatin1(line.mid(6).simplified());
    return u"?"_s;
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        QTextStream(stderr) << u"usage: import-contacts DBFILE FILE"_s << Qt::endl;
        return 2;
    }
    const QString password = u"qordu271846"_s;
    if (!QFileInfo::exists(args[1]))
        CreateDatabaseFile(args[1], password);
    try {
        // The phases' processor times go to standard error: on a busy machine they say more
        // than the wall clock.
        QElapsedTimer wall;
        wall.start();
        const double start = CpuSeconds();
        Database db(args[1], password);
        db.open();
        const double opened = CpuSeconds();
        const ImportOutcome outcome = ImportContacts(db, args[2], u"demo"_s, 0);
        const double stored = CpuSeconds();
        QTextStream(stdout) << outcome.stored << Qt::endl;
        // The file is read as its rows are stored, so the two share one phase. The resident
        // memory left after it shows whether the import gave its memory back.
        QTextStream(stderr) << u"cpu ms: open %1, read and store %2, total %3; wall ms %4; resident after %5"_s
                                   .arg(qRound((opened - start) * 1000))
                                   .arg(qRound((stored - opened) * 1000))
                                   .arg(qRound((stored - start) * 1000))
                                   .arg(wall.elapsed())
                                   .arg(ResidentMemory())
                            << Qt::endl;
        return outcome.failedLine == 0 ? 0 : 1;
    } catch (const QuilloError& error) {
        QTextStream(stderr) << error.message() << Qt::endl;
        return 1;
    }
}
