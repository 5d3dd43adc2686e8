#pragma once

#include "gateway/soap_client.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringView>

#include <QSet>

#include <chrono>
#include <cstdint>
#include <functional>

class Database;
class RecipientList;
struct AccountState;

// What the send job takes from the page when it starts; later changes on the page do not
// reach the job.
struct SendInputs
{
    QString listText;       // the recipient list (Text())
    QString message;        // the normalised message text
    qint64 count = 0;       // recipient tokens of the list (`hm`)
    int parts = 1;          // messages per number (`sendno`)
    QString balance;        // AccountState::balance, as text
    double unitPrice = 0.1; // AccountState::unitPrice (`dj`)
    QString uid;
    QString pwd;
    // A stored plan (SendPlanStore) to take up instead of the list: its batches not settled yet
    // are sent; the list text and count are not used then.
    qint64 resumePlanId = 0;

    // The snapshot as the page takes it when `btsend` is clicked.
    static SendInputs FromPage(const RecipientList& list, const QString& normalisedMessage,
                               const AccountState& account);
};

enum class SendBatchState : std::uint8_t {
    Pending,   // not submitted yet
    Submitted, // the gateway took it (record "成功")
    Failed,    // the call failed in transport (record "失败"); the gateway did not take it
    Unknown,   // the gateway answered without a result (record "失败"); it may have taken it
    Rejected,  // the gateway refused it with a code; the job ended there (no record)
    Settled,   // settled by an earlier run of a stored plan that this job takes up
};

// One batch: a slice of at most 5000 recipient tokens, sent as the deliverable numbers
// among them joined by ",".
struct SendBatch
{
    qsizetype start = 0; // the batch text in SendPlan::numbers
    qsizetype length = 0;
    qint64 count = 0; // numbers in it
    SendBatchState state = SendBatchState::Pending;
};

// The whole of what a job sends and how far it got: a plain value that can be stored and
// read back, so that a job cut short can be taken up again at its first pending batch.
struct SendPlan
{
    static constexpr qint64 kBatchTokens = 5000;

    QString message; // normalised message text
    int parts = 1;
    qint64 count = 0; // recipient tokens the batches were cut from
    QString numbers;  // the batch texts one after another, separated by ","
    QList<SendBatch> batches;
    qint64 skippedOptedOut = 0; // deliverable tokens left out as opted-out numbers

    QStringView batchText(qsizetype index) const;
    // Numbers in the batches the gateway took.
    qint64 sentNumbers() const;

    // Spaces and single quotes removed from the list, the token split, batches of the
    // tokens 0..count-1 (count div 5000, plus one for a remainder; tokens the split did not
    // produce are skipped, so a batch may be empty), each keeping its deliverable tokens
    // (10 to 12 GBK bytes) with blanks trimmed, in list order, except the numbers of
    // `optedOut` (normalised as OptOutList does).
    static SendPlan Prepare(QStringView listText, qint64 count, const QString& message, int parts,
                            const QSet<QString>& optedOut = {});
    // Numbers in the batches not settled yet.
    qint64 pendingNumbers() const;
};

// The message as a record stores it: the first 255 UTF-16 code units, no surrogate pair cut.
QString StoredSendMessage(const QString& message);

// One row of the table `send`.
struct SendRecord
{
    QString uid;
    QString mobno; // the batch text
    qint64 num = 0;
    QString msg;          // at most 255 UTF-16 code units of the message
    QString tag;          // "成功" or "失败"
    qsizetype batch = -1; // index of the batch in the job's plan
};

// The gateway call of the job. Throws GatewayError when the call fails in transport and
// GatewayNoResultError when the answer has no result.
class SendGateway
{
public:
    virtual ~SendGateway() = default;
    virtual SendSmsResult SendSMS(const QString& uc, const QString& pwd, const QString& callee,
                                  const QString& cont) = 0;
};

// SendSMS of the gateway web service, with msgid "0" and an empty otime; the endpoint in
// force is read at each call.
class SoapSendGateway final : public SendGateway
{
public:
    SoapSendGateway() = default;
    explicit SoapSendGateway(std::chrono::milliseconds transferTimeout);
    SendSmsResult SendSMS(const QString& uc, const QString& pwd, const QString& callee, const QString& cont) override;

private:
    ZEPH_WebserviceSoap m_client;
};

// Writes one record, committed at once, and keeps the job's plan (when it keeps plans) so
// that a job cut short can be taken up again. Throws on failure (StoreError from the database).
class SendRecordWriter
{
public:
    virtual ~SendRecordWriter() = default;
    // A new job's plan, before its first batch.
    virtual void PlanStarted(const QString& uid, const SendPlan& plan);
    // Batch `index` of the plan is about to go to the gateway.
    virtual void BatchStarting(qsizetype index);
    // The batch's record, together with the plan's progress past it.
    virtual void WriteRecord(const SendRecord& record) = 0;
    // The job ended, whichever way; does not throw.
    virtual void PlanEnded();
};

// Inserts into `send` of a database connection (the time column takes its default) and keeps
// the plan in `sendplan` (SendPlanStore): the record and the progress in one transaction.
class DatabaseSendRecordWriter final : public SendRecordWriter
{
public:
    explicit DatabaseSendRecordWriter(Database& db);
    ~DatabaseSendRecordWriter() override;

    // Takes up a stored plan: its progress goes on from where it stands.
    void AdoptPlan(qint64 planId) { m_planId = planId; }
    qint64 planId() const { return m_planId; }

    void PlanStarted(const QString& uid, const SendPlan& plan) override;
    void BatchStarting(qsizetype index) override;
    void WriteRecord(const SendRecord& record) override;
    void PlanEnded() override;

private:
    Database& m_db;
    qint64 m_planId = 0;
};

// How a job ended, for the page's final update (on the window thread):
//   if (r.balanceChanged) { account.balance = r.balance; money->setText(r.balance); }
//   if (r.completed) list.SetText({});
//   Panel2->show(); LbSpeedButton4->setEnabled(true); btsend->setEnabled(true);
struct SendJobResult
{
    bool completed = false;  // every batch was tried: the list is emptied
    qint64 sentNumbers = 0;  // numbers in the batches the gateway took
    qint64 sentMessages = 0; // sentNumbers x parts
    bool resumed = false;    // the job took up a stored plan: the page's list is not its list
    bool balanceChanged = false;
    QString balance; // the lowered balance, when balanceChanged
};

// The send job: checks the inputs and the balance, cuts the list into batches, submits each
// with one SendSMS, writes one record per batch and reports progress as lines for the
// page's notice box (`sendlog`). Run() works synchronously on the calling thread and emits
// its signals there; SendsmsThread runs it on a worker.
//
// A batch that fails in transport, or whose answer has no result, gets its line and a
// "失败" record and the job goes on; nothing is retried. A rejection code ends the job. A
// record that cannot be written ends it at once with a line saying so.
//
// The balance on the page is lowered by what the gateway took: at completion as always,
// and also when a job that ended early had submitted batches before, because the gateway
// has charged for those.
class SendJob : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kDefaultPause{1000};

    SendJob(SendInputs inputs, SendGateway& gateway, SendRecordWriter& writer, QObject* parent = nullptr);
    ~SendJob() override;

    // The pause after each submitted or failed batch, which spaces the calls to the gateway.
    void setPause(std::chrono::milliseconds pause) { m_pause = pause; }
    std::chrono::milliseconds pause() const { return m_pause; }
    // Where the account's opted-out numbers come from; called once, on the job's thread. A
    // throw ends the job before anything is sent.
    void setOptOutSource(std::function<QSet<QString>(const QString& uid)> source)
    {
        m_optOutSource = std::move(source);
    }
    // The stored plan to take up (SendInputs::resumePlanId), read by the caller.
    void setResumePlan(SendPlan plan) { m_plan = std::move(plan); }

    SendJobResult Run();
    const SendPlan& plan() const { return m_plan; }

    // The balance as the page shows it: general format, at most 15 significant digits.
    static QString FormatBalance(double balance);
    // The balance check of the job: the balance (as the page shows it) pays for count x
    // parts messages at the unit price. A balance that is not a number pays for nothing.
    static bool BalanceCovers(const QString& balance, double unitPrice, qint64 count, int parts);

signals:
    // The page disables the notice box's close button and clears the log.
    void started();
    void logLine(const QString& line);
    void planReady(const SendPlan& plan);
    void batchSettled(qsizetype index, SendBatchState state);
    void ended(const SendJobResult& result);

private:
    SendJobResult runSteps();
    SendJobResult resultSoFar(bool completed) const;
    void settle(qsizetype index, SendBatchState state);
    bool tryWriteRecord(qsizetype index, const QString& callee, qint64 count, const QString& tag);
    void pauseAfterBatch() const;

    SendInputs m_inputs;
    SendGateway& m_gateway;
    SendRecordWriter& m_writer;
    std::chrono::milliseconds m_pause = kDefaultPause;
    SendPlan m_plan;
    double m_balance = 0; // the balance the job started from, once checked
    QString m_uid;
    QString m_pwd;
    QString m_storedMessage;
    std::function<QSet<QString>(const QString&)> m_optOutSource;
};
