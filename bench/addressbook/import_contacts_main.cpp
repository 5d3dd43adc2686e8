// import-contacts DBFILE FILE: the contacts import end to end as one program run - open the
// database, read the file, store every row in telbook - for timing from outside.
#include "addressbook/contact_import.h"
#include "store/database.h"
#include "store/schema.h"

#include <QCoreApplication>
#include <QElapsedTimer>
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
        const QList<ContactRow> rows = ReadContactRows(args[2]);
        const double read = CpuSeconds();
        const ImportOutcome outcome = StoreContacts(db, rows, u"demo"_s, 0);
        const double stored = CpuSeconds();
        QTextStream(stdout) << outcome.stored << Qt::endl;
        QTextStream(stderr) << u"cpu ms: open %1, read %2, store %3, total %4; wall ms %5"_s
                                   .arg(qRound((opened - start) * 1000))
                                   .arg(qRound((read - opened) * 1000))
                                   .arg(qRound((stored - read) * 1000))
                                   .arg(qRound((stored - start) * 1000))
                                   .arg(wall.elapsed())
                            << Qt::endl;
        return outcome.failedLine == 0 ? 0 : 1;
    } catch (const QuilloError& error) {
        QTextStream(stderr) << error.message() << Qt::endl;
        return 1;
    }
}
