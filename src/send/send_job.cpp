#include "send/send_job.h"

#include "common/account_state.h"
#include "common/text.h"
#include "send/message_text.h"
#include "send/recipient_list.h"
#include "send/send_plan_store.h"
#include "store/database.h"
#include "store/opt_out_list.h"

#include <QLoggingCategory>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_set>

Q_LOGGING_CATEGORY(lcSend, "quillo.send")

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kPatienceThreshold = 5000;
constexpr qsizetype kStoredMessageLength = 255;

QStringView trimmedView(QStringView text)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text[first].unicode() <= 32)
        ++first;
    while (last > first && text[last - 1].unicode() <= 32)
        --last;
    return text.sliced(first, last - first);
}

} // namespace

// The first 255 code units, without cutting a surrogate pair in two.
QString StoredSendMessage(const QString& message)
{
    if (message.size() <= kStoredMessageLength)
        return message;
    qsizetype length = kStoredMessageLength;
    if (message[length - 1].isHighSurrogate())
        --length;
    return message.first(length);
}

namespace {

QString rejectionLine(const SendSmsResult& result)
{
    const QString code = result.code();
    if (code == u"-01")
        return u"发送失败：余额不足以支付本次发送！错误码：-01！"_s;
    if (code == u"-02" || code == u"-03")
        return u"发送失败：未知用户请尝试重新登录！错误码：-02或-03！"_s;
    if (code == u"-04")
        return u"发送失败：请检查号码或内容格式存在问题！错误码：-04！"_s;
    if (code == u"-07")
        return u"发送失败：短信内容里包含违规关键字，请检查！错误码：-07"_s;
    return u"发送失败：未知错误！请检查下号码和内容，错误码："_s + result.text;
}

// The opt-out numbers for the scan of a large list. Plain numbers (digits only, as nearly
// all are) are looked up as integers, with their length; anything else
// in its normalised form.
class OptOutLookup
{
public:
    explicit OptOutLookup(const QSet<QString>& numbers)
    {
        for (const QString& n : numbers) {
            if (const std::optional<qint64> key = plainKey(n))
                m_plain.insert(*key);
            else
                m_other.insert(n);
        }
    }
    bool isEmpty() const { return m_plain.empty() && m_other.isEmpty(); }
    bool contains(QStringView token) const
    {
        // A plain number with a country code is not in the list's form: normalised below.
        const bool withCountryCode = token.size() > 11 && (token.startsWith(u"86") || token.startsWith(u"0086"));
        if (!withCountryCode) {
            if (const std::optional<qint64> key = plainKey(token))
                return m_plain.count(*key) > 0;
        }
        const QString normalized = OptOutList::Normalize(token);
        if (const std::optional<qint64> key = plainKey(normalized))
            return m_plain.count(*key) > 0;
        return m_other.contains(normalized);
    }

private:
    // Digits only, at most 17 of them: the value and the length (so "0138" is not "138").
    static std::optional<qint64> plainKey(QStringView number)
    {
        if (number.isEmpty() || number.size() > 17)
            return std::nullopt;
        qint64 value = 0;
        for (const QChar c : number) {
            if (c < u'0' || c > u'9')
                return std::nullopt;
            value = value * 10 + (c.unicode() - u'0');
        }
        return value * 32 + number.size();
    }

    std::unordered_set<qint64> m_plain;
    QSet<QString> m_other;
};

QString batchLine(qsizetype k, qint64 figure, const QString& outcome)
{
    return u"第[ "_s + QString::number(k) + u" ]次..[ "_s + QString::number(figure) + u" ]条。"_s + outcome;
}

} // namespace

// --- SendInputs

SendInputs SendInputs::FromPage(const RecipientList& list, const QString& normalisedMessage,
                                const AccountState& account)
{
    SendInputs inputs;
    inputs.listText = list.Text();
    inputs.message = normalisedMessage;
    inputs.count = list.Count();
    inputs.parts = MessagePartCount(MessageCharacterCount(normalisedMessage), account.maxChars);
    inputs.balance = account.balance;
    inputs.unitPrice = account.unitPrice;
    inputs.uid = account.uid;
    inputs.pwd = account.pwd;
    return inputs;
}

// --- SendPlan

QStringView SendPlan::batchText(qsizetype index) const
{
    const SendBatch& batch = batches.at(index);
    return QStringView(numbers).sliced(batch.start, batch.length);
}

qint64 SendPlan::pendingNumbers() const
{
    qint64 pending = 0;
    for (const SendBatch& batch : batches) {
        if (batch.state == SendBatchState::Pending)
            pending += batch.count;
    }
    return pending;
}

qint64 SendPlan::sentNumbers() const
{
    qint64 sent = 0;
    for (const SendBatch& batch : batches) {
        if (batch.state == SendBatchState::Submitted)
            sent += batch.count;
    }
    return sent;
}

SendPlan SendPlan::Prepare(QStringView listText, qint64 count, const QString& message, int parts,
                           const QSet<QString>& optedOut)
{
    SendPlan plan;
    plan.message = message;
    plan.parts = parts;
    plan.count = std::max<qint64>(count, 0);
    plan.batches.resize(plan.count / kBatchTokens + (plan.count % kBatchTokens != 0 ? 1 : 0));

    // Most lists hold neither spaces nor single quotes and are scanned as they are.
    QString preparedCopy;
    QStringView prepared = listText;
    if (listText.contains(u' ') || listText.contains(u'\'')) {
        preparedCopy = QString(listText.size(), Qt::Uninitialized);
        char16_t* to = reinterpret_cast<char16_t*>(preparedCopy.data());
        for (const QChar c : listText) {
            if (c != u' ' && c != u'\'')
                *to++ = c.unicode();
        }
        preparedCopy.truncate(to - reinterpret_cast<const char16_t*>(preparedCopy.constData()));
        prepared = preparedCopy;
    }

    plan.numbers.reserve(prepared.size());
    qint64 index = 0;
    const OptOutLookup optOut(optedOut);
    ScanDelimited(prepared, u',', [&plan, &index, &optOut](const DelimitedItem& item) {
        if (index >= plan.count)
            return;
        SendBatch& batch = plan.batches[index / kBatchTokens];
        if (index % kBatchTokens == 0) {
            if (!plan.numbers.isEmpty())
                plan.numbers.append(u',');
            batch.start = plan.numbers.size();
        }
        ++index;

        QString unquoted;
        QStringView token = item.text;
        if (item.hasDoubledQuotes || item.dropLast) {
            unquoted = item.toString();
            token = unquoted;
        }
        if (!RecipientList::IsDeliverable(token))
            return;
        if (!optOut.isEmpty() && optOut.contains(trimmedView(token))) {
            ++plan.skippedOptedOut;
            return;
        }
        if (batch.count > 0)
            plan.numbers.append(u',');
        plan.numbers.append(trimmedView(token));
        batch.length = plan.numbers.size() - batch.start;
        ++batch.count;
    });
    // Batches past the last token keep a valid empty place at the end.
    for (qint64 b = (index + kBatchTokens - 1) / kBatchTokens; b < plan.batches.size(); ++b)
        plan.batches[b].start = plan.numbers.size();
    return plan;
}

// --- gateway and record writer

SoapSendGateway::SoapSendGateway(std::chrono::milliseconds transferTimeout) : m_client(transferTimeout) {}

SendSmsResult SoapSendGateway::SendSMS(const QString& uc, const QString& pwd, const QString& callee,
                                       const QString& cont)
{
    return m_client.SendSMS(uc, pwd, callee, cont, u"0"_s, QString());
}

void SendRecordWriter::PlanStarted(const QString&, const SendPlan&) {}
void SendRecordWriter::BatchStarting(qsizetype) {}
void SendRecordWriter::PlanEnded() {}

DatabaseSendRecordWriter::DatabaseSendRecordWriter(Database& db) : m_db(db) {}
DatabaseSendRecordWriter::~DatabaseSendRecordWriter() = default;

void DatabaseSendRecordWriter::PlanStarted(const QString& uid, const SendPlan& plan)
{
    m_planId = SendPlanStore(m_db).Create(uid, plan);
}

void DatabaseSendRecordWriter::BatchStarting(qsizetype index)
{
    if (m_planId != 0)
        SendPlanStore(m_db).MarkInFlight(m_planId, index);
}

void DatabaseSendRecordWriter::WriteRecord(const SendRecord& record)
{
    if (m_planId != 0 && record.batch >= 0) {
        SendPlanStore(m_db).SettleBatch(m_planId, record.batch, record);
        return;
    }
    InsertSendRecord(m_db, record);
}

void DatabaseSendRecordWriter::PlanEnded()
{
    if (m_planId == 0)
        return;
    try {
        SendPlanStore(m_db).Finish(m_planId);
    } catch (const std::exception&) {
        // Left unfinished, the plan is offered again after the next log-in; nothing is lost.
    }
}

// --- SendJob

SendJob::SendJob(SendInputs inputs, SendGateway& gateway, SendRecordWriter& writer, QObject* parent)
    : QObject(parent), m_inputs(std::move(inputs)), m_gateway(gateway), m_writer(writer)
{
}

SendJob::~SendJob() = default;

bool SendJob::BalanceCovers(const QString& balanceText, double unitPrice, qint64 count, int parts)
{
    bool isNumber = false;
    const double balance = balanceText.toDouble(&isNumber);
    if (!isNumber || !std::isfinite(balance))
        return false;
    // The price is weighed against the balance with a little room for binary fractions,
    // so that a balance of exactly the price (0.3 for 3 numbers at 0.1) is enough.
    const double price = unitPrice * double(count) * double(parts);
    return balance >= price - 1e-9 * std::max(1.0, std::abs(price));
}

QString SendJob::FormatBalance(double balance)
{
    if (balance == 0)
        balance = 0; // never "-0"
    return QString::number(balance, 'g', 15);
}

SendJobResult SendJob::Run()
{
    emit started();
    // The notice box's lines (batches, counts, outcomes) go into the log as well.
    const QMetaObject::Connection toLog = connect(
        this, &SendJob::logLine, this, [](const QString& line) { qCInfo(lcSend).noquote() << line; },
        Qt::DirectConnection);
    SendJobResult result;
    try {
        result = runSteps();
    } catch (const std::exception& error) {
        // Whatever failed outside the batches' own handling ends the job, and says so.
        const auto* quillo = dynamic_cast<const QuilloError*>(&error);
        emit logLine(u"发送中止："_s + (quillo ? quillo->message() : QString::fromLocal8Bit(error.what())));
        result = resultSoFar(false);
    }
    disconnect(toLog);
    m_writer.PlanEnded();
    qCInfo(lcSend) << "send job" << (result.completed ? "completed" : "ended early") << "- numbers sent"
                   << result.sentNumbers << "messages" << result.sentMessages;
    emit ended(result);
    return result;
}

SendJobResult SendJob::runSteps()
{
    emit logLine(u"正在始初化.."_s);

    const SendInputs& in = m_inputs;
    const bool resuming = in.resumePlanId != 0;
    if (!resuming && (in.listText.isEmpty() || in.message.isEmpty())) {
        emit logLine(u"发送失败：手机号码和短内容不能为空!"_s);
        return {};
    }
    bool balanceIsNumber = false;
    const double balance = in.balance.toDouble(&balanceIsNumber);
    if (!balanceIsNumber || !std::isfinite(balance) || in.parts < 1 || in.count < 0) {
        emit logLine(u"发送失败：账户余额或短信条数无法识别，请重新登录后再发送！"_s);
        return {};
    }
    // A plan taken up weighs only what is left of it.
    const bool covered = resuming ? BalanceCovers(in.balance, in.unitPrice, m_plan.pendingNumbers(), m_plan.parts)
                                  : BalanceCovers(in.balance, in.unitPrice, in.count, in.parts);
    if (!covered) {
        emit logLine(u"发送失败：您的余额不足以支付本次发送任务！"_s);
        return {};
    }

    m_uid = Trim(in.uid);
    m_pwd = Trim(in.pwd);
    if (!resuming) {
        const QSet<QString> optedOut = m_optOutSource ? m_optOutSource(m_uid) : QSet<QString>();
        m_plan = SendPlan::Prepare(in.listText, in.count, in.message, in.parts, optedOut);
        // Kept before the first batch goes out, so that a job cut short can be taken up again.
        m_writer.PlanStarted(m_uid, m_plan);
    }
    if (resuming && m_plan.batches.isEmpty()) {
        emit logLine(u"发送失败：上次的发送任务已无法继续（已结束，或不是本机的任务）。"_s);
        return resultSoFar(false);
    }
    emit planReady(m_plan);
    qCInfo(lcSend) << "send job for account" << m_uid << "-" << m_plan.count << "numbers," << m_plan.parts
                   << "parts each," << m_plan.batches.size() << "batches" << (resuming ? "(taken up again)" : "");
    if (resuming) {
        qsizetype settled = 0;
        for (const SendBatch& batch : m_plan.batches)
            settled += batch.state != SendBatchState::Pending ? 1 : 0;
        emit logLine(u"继续上次未完成的发送任务：已提交 "_s + QString::number(settled) + u" / "_s +
                     QString::number(m_plan.batches.size()) + u" 批。"_s);
    }
    emit logLine(u"正在发送...请勿退出软件..."_s);
    if (m_plan.count * m_plan.parts >= kPatienceThreshold)
        emit logLine(u"  由于本次任务号码较多，请耐心等侯。请勿中途退出。"_s);
    if (m_plan.skippedOptedOut > 0 && !resuming)
        emit logLine(u"已跳过退订号码 "_s + QString::number(m_plan.skippedOptedOut) + u" 个"_s);

    m_storedMessage = StoredSendMessage(m_plan.message);
    const QString cont = Trim(m_plan.message);

    m_balance = balance;
    for (qsizetype i = 0; i < m_plan.batches.size(); ++i) {
        if (m_plan.batches[i].state != SendBatchState::Pending)
            continue;
        const qsizetype k = i + 1;
        const QString callee = m_plan.batchText(i).toString();
        const qint64 batchCount = m_plan.batches[i].count;
        SendSmsResult answer;
        SendBatchState failure = SendBatchState::Pending;
        QString failureLine;
        // On the wire from here: a job killed before its record is written leaves the batch
        // of unknown outcome, never sent again on its own.
        m_writer.BatchStarting(i);
        try {
            answer = m_gateway.SendSMS(m_uid, m_pwd, callee, cont);
        } catch (const GatewayNoResultError&) {
            failure = SendBatchState::Unknown;
            failureLine = batchLine(k, batchCount,
                                    u"发送结果未知：网关没有返回结果。请先核对这些号码是否已收到，再决定是否重发!"_s);
        } catch (const GatewayError&) {
            failure = SendBatchState::Failed;
            failureLine = batchLine(k, batchCount, u"发送失败。请检查网络!"_s);
        }

        if (failure != SendBatchState::Pending) {
            settle(i, failure);
            emit logLine(failureLine);
            if (!tryWriteRecord(i, callee, batchCount, u"失败"_s))
                return resultSoFar(false);
            pauseAfterBatch();
            continue;
        }
        if (answer.isRejection()) {
            settle(i, SendBatchState::Rejected);
            emit logLine(rejectionLine(answer));
            return resultSoFar(false);
        }
        settle(i, SendBatchState::Submitted);
        if (!tryWriteRecord(i, callee, batchCount, u"成功"_s))
            return resultSoFar(false);
        emit logLine(batchLine(k, batchCount * m_plan.parts, u"提交成功!"_s));
        pauseAfterBatch();
    }

    const SendJobResult result = resultSoFar(true);
    emit logLine(u"成功发送 ["_s + QString::number(result.sentMessages) + u"] 条  "_s);
    emit logLine(u"任务完成。"_s);
    return result;
}

// The balance on the page follows what the gateway took, however the job ends.
SendJobResult SendJob::resultSoFar(bool completed) const
{
    SendJobResult result;
    result.completed = completed;
    result.resumed = m_inputs.resumePlanId != 0;
    result.sentNumbers = m_plan.sentNumbers();
    result.sentMessages = result.sentNumbers * m_plan.parts;
    result.balanceChanged = completed || result.sentMessages > 0;
    if (result.balanceChanged)
        result.balance = FormatBalance(m_balance - double(result.sentMessages));
    return result;
}

void SendJob::settle(qsizetype index, SendBatchState state)
{
    m_plan.batches[index].state = state;
    emit batchSettled(index, state);
}

bool SendJob::tryWriteRecord(qsizetype index, const QString& callee, qint64 count, const QString& tag)
{
    const qsizetype k = index + 1;
    try {
        m_writer.WriteRecord(SendRecord{m_uid, callee, count, m_storedMessage, tag, index});
        return true;
    } catch (const std::exception& error) {
        // The batch went out (or failed) but has no record: the user must know, and the
        // job stops before anything else goes unrecorded.
        const auto* quillo = dynamic_cast<const QuilloError*>(&error);
        emit logLine(u"发送中止：第[ "_s + QString::number(k) + u" ]次的发送记录无法写入数据库（"_s +
                     (quillo ? quillo->message() : QString::fromLocal8Bit(error.what())) + u"）！"_s);
        return false;
    }
}

void SendJob::pauseAfterBatch() const
{
    if (m_pause.count() > 0)
        QThread::msleep(static_cast<unsigned long>(m_pause.count()));
}
