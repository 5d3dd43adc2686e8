// send_job_runner: runs one send job through SendsmsThread, as the send page does, for the
// test that kills it at random moments.
// Usage: send_job_runner <db.db> <password> <endpoint> <uid> <pwd> start <numbers file> <pause ms>
//        send_job_runner <db.db> <password> <endpoint> <uid> <pwd> resume <pause ms>
// "resume" takes up the account's unfinished plan as "继续发送" does; it sends nothing when
// there is none.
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
    if (resume) {
        Database db(dbPath, password);
        const std::optional<UnfinishedSendPlan> plan = SendPlanStore(db).TakeUp(inputs.uid);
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
    auto* job = new SendsmsThread(inputs, {dbPath, password, pause});
    QObject::connect(job, &SendsmsThread::logLine, &app, [&out](const QString& line) { out << line << Qt::endl; });
    QObject::connect(job, &QThread::finished, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    job->start();
    const int code = app.exec();
    // The loop may end before that deletion ran; run it, so that nothing is left at exit.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return code;
}
