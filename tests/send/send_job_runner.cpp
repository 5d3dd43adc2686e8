// send_job_runner: runs one send job through SendsmsThread, as the send page does, for the
// test that kills it at random moments.
// Usage: send_job_runner <db.db> <password> <endpoint> <uid> <pwd> start <numbers file> <pause ms>
//        send_job_runner <db.db> <password> <endpoint> <uid> <pwd> resume <pause ms>
// "resume" takes up the account's unfinished plan as "继续发送" does (numbers of unknown
// outcome are left alone, as after "否"); it sends nothing when there is none. Both take the
// database's send lock first, as the send page does, and end with 3 when another process
// holds it. <db.db> written "team:<connection string>" is a team database (the password is
// not used): no send lock, the plan is claimed on the connection the job then uses.
#include "common/install_config.h"
#include "send/recipient_list.h"
#include "send/send_plan_store.h"
#include "send/send_thread.h"
#include "store/database.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

#include <chrono>

using namespace Qt::StringLiterals;

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QTextStream out(stdout);
    if (args.size() < 8) {
        out << "usage: see the source\n";
        return 2;
    }
    const QString dbPath = args[1];
    const QString password = args[2];
    InstallConfig config = InstallConfig::defaults();
    config.endpoint = args[3];
    InstallConfig::setCurrent(config);

    SendInputs inputs;
    inputs.uid = args[4];
    inputs.pwd = args[5];
    inputs.balance = u"100000000"_s;
    inputs.unitPrice = 0.1;
    const bool resume = args[6] == u"resume"_s;
    const std::chrono::milliseconds pause(args[resume ? 7 : 8].toInt());
    const bool team = dbPath.startsWith(u"team:"_s);
    auto db =
        team ? std::make_unique<Database>(TeamConnection{dbPath.mid(5)}) : std::make_unique<Database>(dbPath, password);
    FileLock lock;
    if (!team) {
        lock = FileLock(SendPlanStore::SendLockPath(dbPath));
        if (lock.tryAcquire() == FileLock::State::HeldElsewhere) {
            out << "another process is sending\n";
            return 3;
        }
    }
    if (resume) {
        SendPlanStore store(*db);
        std::optional<UnfinishedSendPlan> plan = store.TakeUp(inputs.uid);
        if (plan)
            store.CloseUnknown(*plan);
        if (!plan || !plan->hasPendingBatches()) {
            out << "nothing to resume\n";
            return 0;
        }
        inputs.resumePlanId = plan->planId;
    } else {
        QFile file(args[7]);
        if (!file.open(QIODevice::ReadOnly))
            return 2;
        RecipientList list;
        list.SetText(QString::fromUtf8(file.readAll()));
        inputs.listText = list.Text();
        inputs.count = list.Count();
        inputs.message = u"测试消息"_s;
        inputs.parts = 1;
    }

    // The thread deletes itself when it has finished, as on the send page.
    SendsmsThread::Setup setup;
    setup.database = std::move(db);
    setup.pause = pause;
    setup.sendLock = std::move(lock);
    auto* job = new SendsmsThread(inputs, std::move(setup));
    QObject::connect(job, &SendsmsThread::logLine, &app, [&out](const QString& line) { out << line << Qt::endl; });
    QObject::connect(job, &QThread::finished, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    job->start();
    const int code = app.exec();
    // The loop may end before that deletion ran; run it, so that nothing is left at exit.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return code;
}
