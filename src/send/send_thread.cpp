#include "send/send_thread.h"

#include "send/send_plan_store.h"
#include "store/database.h"
#include "store/opt_out_list.h"

using namespace Qt::StringLiterals;

SendsmsThread::SendsmsThread(SendInputs inputs, Setup setup, QObject* parent)
    : QThread(parent), m_inputs(std::move(inputs)), m_setup(std::move(setup))
{
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

SendsmsThread::~SendsmsThread()
{
    wait();
}

void SendsmsThread::run()
{
    // Everything the job uses lives on this thread: the connection opens at the first
    // record, so a database that cannot be opened ends the job like a refused write.
    const std::unique_ptr<Database> db = std::move(m_setup.database);
    DatabaseSendRecordWriter writer(*db, std::move(m_setup.sendLock));
    SoapSendGateway gateway(m_setup.transferTimeout);
    const qint64 resumePlanId = m_inputs.resumePlanId;
    SendJob job(std::move(m_inputs), gateway, writer);
    job.setPause(m_setup.pause);
    Database* connection = db.get();
    job.setOptOutSource([connection](const QString& uid) { return OptOutList(*connection).Numbers(uid); });
    try {
        // The plan's marks must survive a power cut, not only a killed process.
        connection->exec(u"PRAGMA synchronous=FULL"_s);
    } catch (const StoreError&) {
        // The job's first use of the connection fails again and says so.
    }
    if (resumePlanId != 0) {
        try {
            if (std::optional<SendPlan> plan = SendPlanStore(*connection).Load(resumePlanId)) {
                job.setResumePlan(std::move(*plan));
                writer.AdoptPlan(resumePlanId);
            }
        } catch (const StoreError&) {
            // The job says that the plan cannot be taken up.
        }
    }

    // Emitted here on the worker; receivers on the window thread get them queued, in order.
    connect(&job, &SendJob::started, this, &SendsmsThread::jobStarted, Qt::DirectConnection);
    connect(&job, &SendJob::logLine, this, &SendsmsThread::logLine, Qt::DirectConnection);
    connect(&job, &SendJob::planReady, this, &SendsmsThread::planReady, Qt::DirectConnection);
    connect(&job, &SendJob::batchSettled, this, &SendsmsThread::batchSettled, Qt::DirectConnection);
    connect(&job, &SendJob::ended, this, &SendsmsThread::jobEnded, Qt::DirectConnection);
    job.Run();
}
