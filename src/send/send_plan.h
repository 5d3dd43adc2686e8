#pragma once

// What a send job sends, cut into batches, and how far it got: plain values that the job,
// the plan store and the page share.

#include "send/personal_message.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>

// A batch's state, stored as one letter per batch so that a job cut short can be taken up
// again without sending a number twice.
enum class SendBatchState : std::uint8_t {
    Pending,   // 'P' not submitted
    OnWire,    // 'W' handed to the gateway call; its outcome not recorded yet
    Submitted, // 'S' the gateway took it (record "成功")
    Failed,    // 'F' not taken: the request never fully left, or the gateway answered no (record "失败")
    Unknown,   // 'U' sent without a readable answer (record "未知"): its numbers wait for the user
    Rejected,  // 'J' refused with a result code; the job ended there (no record)
    Returned,  // 'R' not sent: its numbers went back to the list or the user gave them up
    Checked,   // 'C' of unknown outcome, and the user has decided about its numbers
};

char16_t BatchStateLetter(SendBatchState state);
SendBatchState BatchStateOfLetter(QChar letter, bool* ok = nullptr);
// States a plan is kept open for: a batch still to send, or one whose outcome is unresolved.
bool IsOpenBatchState(SendBatchState state);

// One batch: a slice of at most 5000 recipient tokens, sent as the deliverable numbers
// among them joined by ",".
struct SendBatch
{
    qsizetype start = 0; // the batch text in SendPlan::numbers
    qsizetype length = 0;
    qint64 count = 0; // numbers in it
    SendBatchState state = SendBatchState::Pending;
    qsizetype message = -1; // its text in SendPlan::messages; -1: SendPlan::message
};

// One distinct text of a personalised job and its part count.
struct SendPlanMessage
{
    QString text;
    int parts = 1;
    bool operator==(const SendPlanMessage&) const = default;
};

struct SendPlan
{
    static constexpr qint64 kBatchTokens = 5000;

    QString message; // normalised message text
    int parts = 1;
    qint64 count = 0; // recipient tokens the batches were cut from
    QString numbers;  // the batch texts one after another, separated by ","
    QList<SendBatch> batches;
    qint64 skippedOptedOut = 0; // deliverable tokens left out as opted-out numbers
    QDateTime otime;            // the scheduled sending time; invalid for an immediate job
    // A personalised job's distinct texts (empty otherwise), in the order their first number
    // comes in the list; each batch names its own.
    QList<SendPlanMessage> messages;
    qint64 unnamedNumbers = 0; // personalised: numbers that had no fields to fill

    bool isPersonalised() const { return !messages.isEmpty(); }
    // The text and part count the batch is sent with.
    const QString& batchMessage(qsizetype index) const;
    int batchParts(qsizetype index) const;
    // Messages (numbers x parts) of the batches in `state`.
    qint64 messagesIn(SendBatchState state) const;

    QStringView batchText(qsizetype index) const;
    QStringList batchNumbers(qsizetype index) const;
    // Numbers of the batches in `state`.
    qint64 numbersIn(SendBatchState state) const;
    QStringList numbersOfBatchesIn(std::initializer_list<SendBatchState> states) const;
    bool isOpen() const;
    // One letter per batch, in order.
    QString statesText() const;

    // Spaces and single quotes removed from the list, the token split, batches of the
    // tokens 0..count-1 (count div 5000, plus one for a remainder; tokens the split did not
    // produce are skipped, so a batch may be empty), each keeping its deliverable tokens
    // (10 to 12 GBK bytes) with blanks trimmed, in list order, except the numbers of
    // `optedOut` (normalised as OptOutList does).
    static SendPlan Prepare(QStringView listText, qint64 count, const QString& message, int parts,
                            const QSet<QString>& optedOut = {});
    // The same numbers with `message` filled for each (MessageTemplate); numbers whose text
    // comes out the same share batches of at most 5000, in the order of their texts' first
    // numbers. A text without placeholders gives Prepare's plan.
    static SendPlan PreparePersonalised(QStringView listText, qint64 count, const QString& message, int maxChars,
                                        const PersonalFieldsByNumber& fields, const QSet<QString>& optedOut = {});
};

// The message as a record stores it: the first 255 UTF-16 code units, no surrogate pair cut.
QString StoredSendMessage(const QString& message);

// Record tags of the table `send`.
inline constexpr char16_t kSentTag[] = u"成功";
inline constexpr char16_t kFailedTag[] = u"失败";
inline constexpr char16_t kUnknownTag[] = u"未知";

// One row of the table `send`.
struct SendRecord
{
    QString uid;
    QString mobno; // the batch text
    qint64 num = 0;
    QString msg;          // at most 255 UTF-16 code units of the message
    QString tag;          // "成功", "失败" or "未知"
    qsizetype batch = -1; // index of the batch in the job's plan
    QString otime;        // the scheduled time as the record shows it; empty for an immediate send
};

// The scheduled time as records and the notice box show it.
QString ScheduledTimeText(const QDateTime& otime);
