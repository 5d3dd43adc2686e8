#pragma once

#include "gateway/soap_client.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringView>

#include <chrono>
#include <cstdint>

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

    QStringView batchText(qsizetype index) const;
    // Numbers in the batches the gateway took.
    qint64 sentNumbers() const;

    // Spaces and single quotes removed from the list, the token split, batches of the
    // tokens 0..count-1 (count div 5000, plus one for a remainder; tokens the split did not
    // produce are skipped, so a batch may be empty), each keeping its deliverable tokens
    // (10 to 12 GBK bytes) with blanks trimmed, in list order.
    static SendPlan Prepare(QStringView listText, qint64 count, const QString& message, int parts);
};

// One row of the table `send`.
struct SendRecord
{
    QString uid;
    QString mobno; // the batch text
    qint64 num = 0;
    QString msg; // at most 255 UTF-16 code units of the message
    QString tag; // "成功" or "失败"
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

// Writes one record, committed at once. Throws on failure (StoreError from the database).
class SendRecordWriter
{
public:
    virtual ~SendRecordWriter() = default;
    virtual void WriteRecord(const SendRecord& record) = 0;
};

// Inserts into `send` of a database connection (the time column takes its default).
class DatabaseSendRecordWriter final : public SendRecordWriter
{
public:
    explicit DatabaseSendRecordWriter(Database& db);
    void WriteRecord(const SendRecord& record) override;

private:
    Database& m_db;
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
    bool tryWriteRecord(qsizetype k, const QString& callee, qint64 count, const QString& tag);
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
};
