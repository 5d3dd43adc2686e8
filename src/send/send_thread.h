#pragma once

// SendsmsThread: the worker thread of the send job.

#include "common/file_lock.h"
#include "send/send_job.h"
#include "store/database.h"

#include <QThread>

#include <chrono>
#include <memory>

// Runs one SendJob on a thread of its own, with its own connection to the database and
// its own gateway client, and hands every page change to the receivers' threads as signals,
// in the order the job makes them. It never touches a widget and frees itself when it ends.
//
// Page use (TForm3, on a click of `btsend` once the long-text question is answered):
//
//   btsend->setEnabled(false);
//   Panel2->show();
//   auto* job = new SendsmsThread(SendInputs::FromPage(m_list, txt->text(), m_account),
//                                 {m_db.sibling()});
//   connect(job, &SendsmsThread::jobStarted, this, &TForm3::handleJobStarted);   // clear log, disable close
//   connect(job, &SendsmsThread::logLine, this, &TForm3::handleLogLine);         // sendlog->append
//   connect(job, &SendsmsThread::jobEnded, this, &TForm3::handleJobEnded);       // see SendJobResult
//   job->start();
//
// The page keeps no owning pointer (a QPointer if it wants one). requestInterruption() stops
// the job (the batch on the wire is of unknown outcome, the stored plan keeps the rest);
// destroying a running thread object waits for the job to end.
class SendsmsThread : public QThread
{
    Q_OBJECT

public:
    struct Setup
    {
        // The job's own connection, not yet used on another thread: a sibling of the page's
        // (Database::sibling()). In the team database it may hold the claim of the plan the
        // job takes up (SendPlanStore::TakeUp), so no other desktop takes it meanwhile.
        std::unique_ptr<Database> database;
        std::chrono::milliseconds pause = SendJob::kDefaultPause;
        std::chrono::milliseconds transferTimeout = std::chrono::seconds(60);
        // The database's send lock (SendPlanStore::SendLockPath), taken by the starter and
        // held until the plan's end is kept.
        FileLock sendLock;
    };

    SendsmsThread(SendInputs inputs, Setup setup, QObject* parent = nullptr);
    ~SendsmsThread() override;

signals:
    void jobStarted();
    void logLine(const QString& line);
    void planReady(const SendPlan& plan);
    void batchSettled(qsizetype index, SendBatchState state);
    void jobEnded(const SendJobResult& result);

protected:
    void run() override;

private:
    SendInputs m_inputs;
    Setup m_setup;
};
