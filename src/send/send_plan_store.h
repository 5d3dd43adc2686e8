#pragma once

#include "send/send_job.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

class Database;

// Inserts one row into `send` (the time column takes its default).
void InsertSendRecord(Database& db, const SendRecord& record);

// An account's unfinished plan as it is taken up after a log-in.
struct UnfinishedSendPlan
{
    qint64 planId = 0;
    SendPlan plan;               // batches before `settled` are Settled, the unknown one Unknown
    qsizetype settled = 0;       // batches settled (submitted, failed or of unknown outcome)
    qsizetype unknownBatch = -1; // the batch that was on the wire when the job was cut short

    qsizetype batchCount() const { return plan.batches.size(); }
    bool hasPendingBatches() const { return settled < plan.batches.size(); }
    // The numbers of the batches not settled yet, in list order.
    QStringList pendingNumbers() const;
    // The numbers of the batch of unknown outcome; empty without one.
    QStringList unknownNumbers() const;
};

// Send plans in table `sendplan`: what a job sends and how far it got, written so that a
// job cut short by a kill or a power cut can be taken up again without sending a number
// twice. A batch is marked as on the wire before it goes out and settled, together with its
// record in `send`, after; a batch still marked at the next log-in has an unknown outcome.
// A plan carries a checksum of its content and of the machine that made it: a plan that
// does not match (a database copied from another machine, a damaged row) is never sent.
// Throws StoreError on failure.
class SendPlanStore
{
public:
    explicit SendPlanStore(Database& db, QByteArray machineId = LocalMachineId());

    // This machine's identity for the checksum.
    static QByteArray LocalMachineId();

    // Stores a new plan of the account; older unfinished plans of the account are finished.
    qint64 Create(const QString& uid, const SendPlan& plan);
    void MarkInFlight(qint64 planId, qsizetype batch);
    // The batch's record and the plan's progress past it, in one transaction.
    void SettleBatch(qint64 planId, qsizetype batch, const SendRecord& record);
    void Finish(qint64 planId);

    // The account's newest unfinished plan, ready to be taken up, or nullopt. A batch left on
    // the wire gets its record with the status "未知" and counts as settled; a plan that does
    // not match its checksum, or has nothing left to send, is finished on the way.
    std::optional<UnfinishedSendPlan> TakeUp(const QString& uid);
    // The stored plan, for the job that takes it up; nullopt when it is finished or does not
    // match its checksum.
    std::optional<SendPlan> Load(qint64 planId);

private:
    struct Row;
    std::optional<Row> readRow(qint64 planId);
    std::optional<SendPlan> planOf(const Row& row) const;
    QString checksum(const QString& uid, const QString& message, int parts, qint64 count, const QString& numbers,
                     const QString& bounds) const;

    Database& m_db;
    QByteArray m_machineId;
};
