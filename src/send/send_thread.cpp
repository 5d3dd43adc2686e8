#include "send/send_thread.h"

#include "store/database.h"

#include <memory>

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
    auto db = std::make_unique<Database>(m_setup.databasePath, m_setup.databasePassword);
    DatabaseSendRecordWriter writer(*db);
    SoapSendGateway gateway(m_setup.transferTimeout);
    SendJob job(std::move(m_inputs), gateway, writer);
    job.setPause(m_setup.pause);

    // Emitted here on the worker; receivers on the window thread get them queued, in order.
    connect(&job, &SendJob::started, this, &SendsmsThread::jobStarted, Qt::DirectConnection);
    connect(&job, &SendJob::logLine, this, &SendsmsThread::logLine, Qt::DirectConnection);
    connect(&job, &SendJob::planReady, this, &SendsmsThread::planReady, Qt::DirectConnection);
    connect(&job, &SendJob::batchSettled, this, &SendsmsThread::batchSettled, Qt::DirectConnection);
    connect(&job, &SendJob::ended, this, &SendsmsThread::jobEnded, Qt::DirectConnection);
    job.Run();
}
