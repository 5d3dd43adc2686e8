#pragma once

#include "common/file_lock.h"
#include "send/send_job.h"
#include "send/send_plan.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

class Database;

// Inserts one row into `send` (the time column takes its default).
void InsertSendRecord(Database& db, const SendRecord& record);

// An account's unfinished plan as it is offered after a log-in or a job.
struct UnfinishedSendPlan
{
    qint64 planId = 0;
    SendPlan plan; // with its stored states; a batch that was left on the wire is Unknown now

    qsizetype batchCount() const { return plan.batches.size(); }
    // Batches no longer pending (sent, failed, of unknown outcome ...).
    qsizetype settledBatches() const;
    bool hasPendingBatches() const;
    QStringList pendingNumbers() const;
    // Batches of unknown outcome that wait for the user (1-based numbers for the question).
    QList<qsizetype> unknownBatches() const;
    QStringList unknownNumbers() const;
};

// Send plans in table `sendplan` (in the file, their states in `sendplanstate`): what a
// job sends and how far it got, written so that a job cut short can be taken up again
// without sending a number twice. Each batch's state is kept as one letter: a batch is
// marked as on the wire before it goes out and settled, together with its record in `send`,
// after; a batch still on the wire at the next start has an unknown outcome. A plan stays
// open while a batch is pending or of unknown outcome. A plan carries a checksum of its
// content and of the machine that made it: a plan that does not match (a database copied
// from another machine, a damaged row) is never sent.
//
// One sender per database file: whoever runs a job, or offers or takes up a plan, holds the
// database's send lock (SendLockPath) the whole time, so no other process can offer a plan
// that is running. In the team database several desktops send at once, and each plan is
// claimed instead: the connection that creates or takes up a plan holds its claim until the
// connection ends, and only the holder writes its states; the server drops the claim of a
// desktop that died. Throws StoreError on failure.
class SendPlanStore
{
public:
    // machineId: LocalMachineId(), or for the team database one identity of the whole team.
    explicit SendPlanStore(Database& db, QByteArray machineId = {});

    // This machine's identity for the checksum.
    static QByteArray LocalMachineId();
    // The send lock's file for a database file.
    static QString SendLockPath(const QString& databasePath);

    // A new plan, claimed on this connection.
    qint64 Create(const QString& uid, const SendPlan& plan);
    // Claims the plan on this connection; false while another connection of the team holds
    // it. Always true for the local file, whose send lock does the same.
    bool Claim(qint64 planId);
    // The plan's batch states as they stand now.
    void SetStates(qint64 planId, const SendPlan& plan);
    // A batch's record and the plan's states past it, in one transaction.
    void SettleBatch(qint64 planId, const SendRecord& record, const SendPlan& plan);
    void Finish(qint64 planId);

    // The account's newest open plan with something to offer, claimed on this connection
    // (plans claimed elsewhere are passed over), or nullopt. A batch left on
    // the wire gets its record with the status "未知" and waits for the user; a plan that does
    // not match its checksum is finished on the way.
    std::optional<UnfinishedSendPlan> TakeUp(const QString& uid);
    // The same among the plans older than `planId`, to look at each open plan in turn.
    std::optional<UnfinishedSendPlan> TakeUpBefore(const QString& uid, qint64 planId);
    // The user's answers: the pending numbers went back to the list (or were given up), and
    // the numbers of unknown outcome were seen.
    void ReturnPending(UnfinishedSendPlan& unfinished);
    void CloseUnknown(UnfinishedSendPlan& unfinished);
    // The stored plan, for the job that takes it up, claimed; nullopt when it is finished,
    // claimed elsewhere or does not match its checksum.
    std::optional<SendPlan> Load(qint64 planId);

private:
    struct Row;
    std::optional<Row> readRow(qint64 planId);
    std::optional<SendPlan> planOf(const Row& row) const;
    QString checksum(const Row& row) const;
    // SetStates within the caller's transaction.
    void writeStates(qint64 planId, const SendPlan& plan);
    void changeStates(UnfinishedSendPlan& unfinished, SendBatchState from, SendBatchState to);

    Database& m_db;
    QByteArray m_machineId;
};

// The job's writer on a database connection: inserts into `send` (the time column takes its
// default) and keeps the plan in `sendplan`, the record and the states in one transaction.
// It holds the send lock handed to it until the plan's end is kept.
class DatabaseSendRecordWriter final : public SendRecordWriter
{
public:
    explicit DatabaseSendRecordWriter(Database& db, FileLock sendLock = {});
    ~DatabaseSendRecordWriter() override;

    // Takes up a stored plan: its states go on from where they stand.
    void AdoptPlan(qint64 planId) { m_planId = planId; }
    qint64 planId() const { return m_planId; }

    void PlanStarted(const QString& uid, const SendPlan& plan) override;
    void StatesChanged(const SendPlan& plan) override;
    void WriteRecord(const SendRecord& record, const SendPlan& plan) override;
    bool PlanEnded(const SendPlan& plan) override;

private:
    Database& m_db;
    FileLock m_sendLock;
    qint64 m_planId = 0;
};
