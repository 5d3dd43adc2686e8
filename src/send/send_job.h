#pragma once

#include "gateway/soap_client.h"
#include "send/forbidden_words.h"
#include "send/send_plan.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>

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
    QDateTime otime;   // the scheduled sending time of every batch; invalid: at once
    int maxChars = 70; // AccountState::maxChars, for the parts of each personalised text
    // What fills the placeholders of a personalised message, by number (PreparePersonalised).
    PersonalFieldsByNumber personalFields;
    // A stored plan (SendPlanStore) to take up instead of the list: its pending batches are
    // sent; the list text and count are not used then.
    qint64 resumePlanId = 0;
    // The keyword file as the page read it: a "-07" answer names the words of the message.
    ForbiddenWords forbiddenWords;

    // The snapshot as the page takes it when `btsend` is clicked.
    static SendInputs FromPage(const RecipientList& list, const QString& normalisedMessage,
                               const AccountState& account);
};

// The gateway as the job uses it. SendSMS throws GatewayOutcomeUnknownError when the batch
// went out and no readable answer came, and GatewayError when it did not reach the gateway
// or the gateway answered no.
class SendGateway
{
public:
    virtual ~SendGateway() = default;
    // `otime`: the scheduled sending time, invalid for an immediate send.
    virtual SendSmsResult SendSMS(const QString& uc, const QString& pwd, const QString& callee, const QString& cont,
                                  const QDateTime& otime) = 0;
    // The account's balance as the gateway has it now; nullopt when it cannot be read.
    virtual std::optional<QString> Balance(const QString& uc, const QString& pwd);
};

// SendSMS of the gateway web service, with msgid "0" and otime in the installation's form
// (InstallConfig::otimeFormat; empty for an immediate send); the endpoint in force is read at
// each call. Balance asks GetUserInfo.
class SoapSendGateway final : public SendGateway
{
public:
    SoapSendGateway() = default;
    explicit SoapSendGateway(std::chrono::milliseconds transferTimeout);
    SendSmsResult SendSMS(const QString& uc, const QString& pwd, const QString& callee, const QString& cont,
                          const QDateTime& otime) override;
    std::optional<QString> Balance(const QString& uc, const QString& pwd) override;

private:
    ZEPH_WebserviceSoap m_client;
};

// Writes the job's records and keeps its plan (when it keeps plans), so that a job cut short
// can be taken up again. The plan is handed over whole; its batch states are what is kept.
// Throws on failure (StoreError from the database), except PlanEnded.
class SendRecordWriter
{
public:
    virtual ~SendRecordWriter() = default;
    // A new job's plan, before its first batch.
    virtual void PlanStarted(const QString& uid, const SendPlan& plan);
    // The states changed without a record: a batch is about to go to the gateway.
    virtual void StatesChanged(const SendPlan& plan);
    // The batch's record, together with the plan's states past it.
    virtual void WriteRecord(const SendRecord& record, const SendPlan& plan) = 0;
    // The job ended with these states; false when they could not be kept.
    virtual bool PlanEnded(const SendPlan& plan);
};

// How a job ended, for the page's final update (on the window thread).
struct SendJobResult
{
    bool completed = false;  // every batch was tried: the page empties its list
    bool stopped = false;    // stopped by the program's end: the rest stays in the stored plan
    bool resumed = false;    // the job took up a stored plan: the page's list is not its list
    bool refused = false;    // refused before anything was sent (empty list or text, balance)
    bool rejected = false;   // the gateway refused a batch with a result code
    qint64 sentNumbers = 0;  // numbers in the batches the gateway took
    qint64 sentMessages = 0; // sentNumbers x their batches' parts
    qint64 unknownNumbers = 0;
    qint64 failedNumbers = 0; // in batches that did not reach the gateway or that it answered no
    qint64 keptNumbers = 0;   // numbers the stored plan keeps open (unknown, or still to send)
    // A job that ended early: the numbers that leave the page's list (taken, of unknown
    // outcome, or kept in the plan), and for a plan taken up, those that join it (not taken).
    QStringList leaveList;
    QStringList joinList;
    bool balanceChanged = false;
    QString balance;            // the balance to show, when balanceChanged
    bool balanceCurrent = true; // false: the gateway could not be asked after an unclear end
};

// The page's list after a job: emptied after a completed job (numbers added meanwhile
// included); after a job that ended early only the numbers the gateway did not take stay, so
// nothing it took, nothing that may have reached it and nothing the stored plan keeps can be
// sent from the list a second time; a plan taken up puts its numbers not taken on the list.
void ApplyJobEndToList(RecipientList& list, const SendJobResult& result);

// The send job: checks the inputs and the balance, cuts the list into batches, submits each
// with one SendSMS, writes one record per batch and reports progress as lines for the
// page's notice box (`sendlog`). Run() works synchronously on the calling thread and emits
// its signals there; SendsmsThread runs it on a worker.
//
// Each batch ends in one of three ways, by what reached the gateway: taken ("成功"), not
// taken ("失败": the request never fully left, or the gateway answered no with a fault or an
// HTTP error) or unknown ("未知": sent, and no readable answer came). Only taken batches count
// as sent; unknown ones stay in the stored plan for the user to decide, never sent again on
// their own; the job goes on after both. A rejection code, a record that cannot be written
// or a stop ends the job. Nothing is ever retried.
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
    // Asks the job to stop (from any thread): no further batch goes out, the batch on the
    // wire is of unknown outcome, and the stored plan keeps the rest. Interrupting the job's
    // thread does the same.
    void requestStop() { m_stop.store(true); }

    SendJobResult Run();
    const SendPlan& plan() const { return m_plan; }

    // The balance as the page shows it: general format, at most 15 significant digits.
    static QString FormatBalance(double balance);
    // The balance check of the job: the balance (as the page shows it) pays for count x
    // parts messages at the unit price. A balance that is not a number pays for nothing.
    static bool BalanceCovers(const QString& balance, double unitPrice, qint64 count, int parts);
    // Why a scheduled time cannot be taken (in the past, or more than a year after `now`);
    // empty when it can.
    static QString ScheduledTimeRefusal(const QDateTime& otime, const QDateTime& now);

signals:
    // The page disables the notice box's close button and clears the log.
    void started();
    void logLine(const QString& line);
    void planReady(const SendPlan& plan);
    void batchSettled(qsizetype index, SendBatchState state);
    void ended(const SendJobResult& result);

private:
    enum class End : std::uint8_t { Refused, Completed, EndedEarly, Stopped };

    End runSteps();
    End sendBatch(qsizetype index);
    SendJobResult finish(End end);
    void settle(qsizetype index, SendBatchState state);
    bool tryWriteRecord(qsizetype index, const QString& callee, qint64 count, const QString& tag);
    void reportTimeLeft(qsizetype index);
    bool stopRequested() const;
    void pauseAfterBatch() const;

    SendInputs m_inputs;
    SendGateway& m_gateway;
    SendRecordWriter& m_writer;
    std::chrono::milliseconds m_pause = kDefaultPause;
    SendPlan m_plan;
    bool m_planStarted = false;
    QList<SendBatchState> m_atStart; // the states when this run took the plan
    QList<SendBatchState> m_stored;  // the states the writer has kept
    std::optional<SendRecord> m_unwritten;
    double m_balance = 0; // the balance the job started from, once checked
    QString m_uid;
    QString m_pwd;
    QElapsedTimer m_sendingFor;  // since the first batch of this run
    qsizetype m_batchesSent = 0; // settled in this run
    qsizetype m_batchesLeft = 0; // pending when this run began
    std::function<QSet<QString>(const QString&)> m_optOutSource;
    std::atomic_bool m_stop{false};
};
