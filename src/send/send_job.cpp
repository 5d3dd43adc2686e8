#include "send/send_job.h"

#include "common/account_state.h"
#include "common/install_config.h"
#include "common/text.h"
#include "gateway/http_fetch.h"
#include "send/message_text.h"
#include "send/recipient_list.h"

#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QThread>

#include <algorithm>
#include <cmath>

Q_LOGGING_CATEGORY(lcSend, "quillo.send")

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kPatienceThreshold = 5000;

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

QString batchLine(qsizetype k, qint64 figure, const QString& outcome)
{
    return u"第[ "_s + QString::number(k) + u" ]次..[ "_s + QString::number(figure) + u" ]条。"_s + outcome;
}

QString ErrorText(const std::exception& error)
{
    const auto* quillo = dynamic_cast<const QuilloError*>(&error);
    return quillo ? quillo->message() : QString::fromLocal8Bit(error.what());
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
    inputs.maxChars = account.maxChars;
    return inputs;
}

void ApplyJobEndToList(RecipientList& list, const SendJobResult& result)
{
    if (result.stopped)
        return;
    if (result.completed && !result.resumed)
        list.SetText({});
    else if (!result.completed && !result.resumed)
        list.RemoveNumbers(QSet<QString>(result.leaveList.begin(), result.leaveList.end()));
    else if (!result.completed)
        list.AppendLines(result.joinList);
}

// --- gateway and record writer

std::optional<QString> SendGateway::Balance(const QString&, const QString&)
{
    return std::nullopt;
}

SoapSendGateway::SoapSendGateway(std::chrono::milliseconds transferTimeout) : m_client(transferTimeout) {}

SendSmsResult SoapSendGateway::SendSMS(const QString& uc, const QString& pwd, const QString& callee,
                                       const QString& cont, const QDateTime& otime)
{
    const QString at = otime.isValid() ? otime.toString(InstallConfig::current().otimeFormat) : QString();
    return m_client.SendSMS(uc, pwd, callee, cont, u"0"_s, at);
}

std::optional<QString> SoapSendGateway::Balance(const QString& uc, const QString& pwd)
{
    try {
        const LoginAnswer answer = ReadLoginAnswer(m_client.GetUserInfo(uc, pwd));
        bool isNumber = false;
        answer.smsCount.toDouble(&isNumber);
        if (answer.result == u"000"_s && isNumber)
            return answer.smsCount;
        qCWarning(lcSend).noquote() << "balance not read, result code" << answer.result;
    } catch (const GatewayError& error) {
        qCWarning(lcSend).noquote() << "balance not read:" << error.message();
    }
    return std::nullopt;
}

void SendRecordWriter::PlanStarted(const QString&, const SendPlan&) {}
void SendRecordWriter::StatesChanged(const SendPlan&) {}
bool SendRecordWriter::PlanEnded(const SendPlan&)
{
    return true;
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

QString SendJob::ScheduledTimeRefusal(const QDateTime& otime, const QDateTime& now)
{
    if (!otime.isValid())
        return {};
    if (otime < now)
        return u"定时发送的时间 %1 已经过去，请重新选择发送时间！"_s.arg(ScheduledTimeText(otime));
    if (otime > now.addYears(1))
        return u"定时发送的时间 %1 距今超过一年，请选择一年以内的时间！"_s.arg(ScheduledTimeText(otime));
    return {};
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
    End end = End::Refused;
    try {
        end = runSteps();
    } catch (const std::exception& error) {
        // Whatever failed outside the batches' own handling ends the job, and says so.
        emit logLine(u"发送中止："_s + ErrorText(error));
        end = End::EndedEarly;
    }
    const SendJobResult result = finish(end);
    disconnect(toLog);
    qCInfo(lcSend) << "send job"
                   << (result.completed ? "completed"
                       : result.stopped ? "stopped"
                                        : "ended early")
                   << "- numbers sent" << result.sentNumbers << "unknown" << result.unknownNumbers << "kept"
                   << result.keptNumbers;
    emit ended(result);
    return result;
}

SendJob::End SendJob::runSteps()
{
    const SendInputs& in = m_inputs;
    const bool resuming = in.resumePlanId != 0;
    // A scheduled job names its time first; a plan taken up keeps the time it was made with.
    const QDateTime otime = resuming ? m_plan.otime : in.otime;
    if (otime.isValid())
        emit logLine(u"定时发送时间：%1"_s.arg(ScheduledTimeText(otime)));
    emit logLine(u"正在始初化.."_s);

    if (!resuming && (in.listText.isEmpty() || in.message.isEmpty())) {
        emit logLine(u"发送失败：手机号码和短内容不能为空!"_s);
        return End::Refused;
    }
    if (const QString refusal = ScheduledTimeRefusal(resuming ? QDateTime() : otime, QDateTime::currentDateTime());
        !refusal.isEmpty()) {
        emit logLine(u"发送失败："_s + refusal);
        return End::Refused;
    }
    bool balanceIsNumber = false;
    const double balance = in.balance.toDouble(&balanceIsNumber);
    if (!balanceIsNumber || !std::isfinite(balance) || in.parts < 1 || in.count < 0) {
        emit logLine(u"发送失败：账户余额或短信条数无法识别，请重新登录后再发送！"_s);
        return End::Refused;
    }
    m_uid = Trim(in.uid);
    m_pwd = Trim(in.pwd);
    if (!resuming) {
        const QSet<QString> optedOut = m_optOutSource ? m_optOutSource(m_uid) : QSet<QString>();
        m_plan = HasPlaceholders(in.message) ? SendPlan::PreparePersonalised(in.listText, in.count, in.message,
                                                                             in.maxChars, in.personalFields, optedOut)
                                             : SendPlan::Prepare(in.listText, in.count, in.message, in.parts, optedOut);
        m_plan.otime = in.otime;
        // A text that is only placeholders comes out empty for a number without fields; the
        // gateway would refuse its batch mid-job.
        const qint64 empty = std::ranges::count_if(m_plan.batches, [this](const SendBatch& b) {
            return b.message >= 0 && m_plan.messages[b.message].text.isEmpty();
        });
        if (empty > 0) {
            emit logLine(
                u"发送失败：有 %1 批号码的短信内容填入后为空（名片夹中没有对应的内容），请检查短信内容！"_s.arg(empty));
            return End::Refused;
        }
    }
    if (resuming && m_plan.batches.isEmpty()) {
        emit logLine(u"发送失败：上次的发送任务已无法继续（已结束，或不是本机的任务）。"_s);
        return End::Refused;
    }
    // What will go out is weighed: opted-out numbers are left out, and a plan taken up
    // weighs only what is left of it. A personalised job weighs each number's own text, and
    // tokens that are no number at the template's parts, as a plain job weighs them.
    const qint64 undeliverable = in.count - m_plan.skippedOptedOut - m_plan.numbersIn(SendBatchState::Pending);
    const bool covered =
        resuming ? BalanceCovers(in.balance, in.unitPrice, m_plan.messagesIn(SendBatchState::Pending), 1)
        : m_plan.isPersonalised()
            ? BalanceCovers(
                  in.balance, in.unitPrice,
                  m_plan.messagesIn(SendBatchState::Pending) + std::max<qint64>(undeliverable, 0) * m_plan.parts, 1)
            : BalanceCovers(in.balance, in.unitPrice, in.count - m_plan.skippedOptedOut, in.parts);
    if (!covered) {
        emit logLine(u"发送失败：您的余额不足以支付本次发送任务！"_s);
        return End::Refused;
    }

    // Kept before the first batch goes out, so that a job cut short can be taken up again.
    if (!resuming)
        m_writer.PlanStarted(m_uid, m_plan);
    m_planStarted = true;
    for (const SendBatch& batch : m_plan.batches)
        m_atStart.append(batch.state);
    m_stored = m_atStart;

    emit planReady(m_plan);
    qCInfo(lcSend) << "send job for account" << m_uid << "-" << m_plan.count << "numbers," << m_plan.parts
                   << "parts each," << m_plan.batches.size() << "batches" << (resuming ? "(taken up again)" : "");
    if (resuming) {
        const auto settled = std::ranges::count_if(
            m_plan.batches, [](const SendBatch& b) { return b.state != SendBatchState::Pending; });
        emit logLine(u"继续上次未完成的发送任务：已提交 "_s + QString::number(settled) + u" / "_s +
                     QString::number(m_plan.batches.size()) + u" 批。"_s);
    }
    emit logLine(u"正在发送...请勿退出软件..."_s);
    if (m_plan.count * m_plan.parts >= kPatienceThreshold)
        emit logLine(u"  由于本次任务号码较多，请耐心等侯。请勿中途退出。"_s);
    if (m_plan.skippedOptedOut > 0 && !resuming)
        emit logLine(u"已跳过退订号码 "_s + QString::number(m_plan.skippedOptedOut) + u" 个"_s);

    if (m_plan.isPersonalised() && !resuming)
        emit logLine(
            u"个性化短信：%1 种不同的内容，共 %2 批。"_s.arg(m_plan.messages.size()).arg(m_plan.batches.size()));
    m_balance = balance;
    m_sendingFor.start();
    m_batchesLeft =
        std::ranges::count_if(m_plan.batches, [](const SendBatch& b) { return b.state == SendBatchState::Pending; });
    for (qsizetype i = 0; i < m_plan.batches.size(); ++i) {
        if (m_plan.batches[i].state != SendBatchState::Pending)
            continue;
        if (stopRequested())
            return End::Stopped;
        if (const End end = sendBatch(i); end != End::Completed)
            return end;
    }

    const qint64 sentMessages = m_plan.messagesIn(SendBatchState::Submitted);
    emit logLine(u"成功发送 ["_s + QString::number(sentMessages) + u"] 条  "_s);
    emit logLine(u"任务完成。"_s);
    return End::Completed;
}

// One batch, from its mark as on the wire to its record; Completed means "go on".
SendJob::End SendJob::sendBatch(qsizetype i)
{
    const qsizetype k = i + 1;
    const QString callee = m_plan.batchText(i).toString();
    const qint64 batchCount = m_plan.batches[i].count;

    // On the wire from here: a job killed before the record is written leaves the batch of
    // unknown outcome, never sent again on its own.
    m_plan.batches[i].state = SendBatchState::OnWire;
    try {
        m_writer.StatesChanged(m_plan);
    } catch (...) {
        m_plan.batches[i].state = SendBatchState::Pending; // nothing went out
        throw;
    }
    m_stored[i] = SendBatchState::OnWire;

    SendSmsResult answer;
    SendBatchState outcome = SendBatchState::Submitted;
    try {
        answer = m_gateway.SendSMS(m_uid, m_pwd, callee, Trim(m_plan.batchMessage(i)), m_plan.otime);
    } catch (const GatewayOutcomeUnknownError& error) {
        qCWarning(lcSend).noquote() << "batch" << k << "outcome unknown:" << error.message();
        outcome = SendBatchState::Unknown;
    } catch (const GatewayError& error) {
        qCWarning(lcSend).noquote() << "batch" << k << "not taken:" << error.message();
        outcome = SendBatchState::Failed;
    }

    if (outcome == SendBatchState::Failed && stopRequested()) {
        // Stopped before the request left: the batch was never sent and stays to be sent.
        m_plan.batches[i].state = SendBatchState::Pending;
        return End::Stopped;
    }
    if (outcome == SendBatchState::Submitted && answer.isRejection()) {
        settle(i, SendBatchState::Rejected);
        emit logLine(rejectionLine(answer));
        if (answer.code() == u"-07") {
            if (const QStringList words = m_inputs.forbiddenWords.WordsIn(m_plan.batchMessage(i)); !words.isEmpty())
                emit logLine(u"短信内容中的违规关键字："_s + words.join(u"、"_s));
        }
        return End::EndedEarly;
    }
    settle(i, outcome);
    switch (outcome) {
    case SendBatchState::Unknown:
        emit logLine(
            batchLine(k, batchCount,
                      u"发送结果未知：已发出，但没有收到网关的应答。请先核对这些号码是否已收到，再决定是否重发!"_s));
        if (!tryWriteRecord(i, callee, batchCount, QString::fromUtf16(kUnknownTag)))
            return End::EndedEarly;
        break;
    case SendBatchState::Failed:
        emit logLine(batchLine(k, batchCount, u"发送失败。请检查网络!"_s));
        if (!tryWriteRecord(i, callee, batchCount, QString::fromUtf16(kFailedTag)))
            return End::EndedEarly;
        break;
    default:
        if (!tryWriteRecord(i, callee, batchCount, QString::fromUtf16(kSentTag)))
            return End::EndedEarly;
        emit logLine(batchLine(k, batchCount * m_plan.batchParts(i), u"提交成功!"_s));
        break;
    }
    reportTimeLeft(i);
    if (stopRequested())
        return End::Stopped;
    pauseAfterBatch();
    return End::Completed;
}

// Keeps the plan's last states, tells the page what leaves its list and what the balance is.
SendJobResult SendJob::finish(End end)
{
    SendJobResult result;
    result.resumed = m_inputs.resumePlanId != 0;
    result.refused = end == End::Refused;
    if (!m_planStarted)
        return result;
    result.rejected = std::ranges::any_of(
        m_plan.batches, [](const SendBatch& batch) { return batch.state == SendBatchState::Rejected; });
    result.completed = end == End::Completed;
    result.stopped = end == End::Stopped;

    if (m_unwritten) {
        // One more try for the record that could not be written (a lock held for a moment):
        // without it the batch counts as of unknown outcome at the next start.
        try {
            m_writer.WriteRecord(*m_unwritten, m_plan);
            m_stored[m_unwritten->batch] = m_plan.batches[m_unwritten->batch].state;
            emit logLine(u"第[ "_s + QString::number(m_unwritten->batch + 1) + u" ]次的发送记录已补写。"_s);
            m_unwritten.reset();
        } catch (const std::exception& error) {
            qCWarning(lcSend).noquote() << "record still not written:" << ErrorText(error);
        }
    }
    if (end == End::EndedEarly) {
        // Batches that never went out go back to the list.
        for (SendBatch& batch : m_plan.batches) {
            if (batch.state == SendBatchState::Pending || batch.state == SendBatchState::Rejected)
                batch.state = SendBatchState::Returned;
        }
    }
    // A batch without its record stays on the wire in the stored plan: the next start records
    // it as of unknown outcome, so it is never sent again and never lost.
    SendPlan toKeep = m_plan;
    if (m_unwritten) {
        toKeep.batches[m_unwritten->batch].state = SendBatchState::OnWire;
        emit logLine(u"第[ "_s + QString::number(m_unwritten->batch + 1) +
                     u" ]次的发送记录没有写入，下次登录后这批号码会记为“未知”。"_s);
    }
    if (m_writer.PlanEnded(toKeep)) {
        for (qsizetype i = 0; i < toKeep.batches.size(); ++i)
            m_stored[i] = toKeep.batches[i].state;
    }

    // What the stored plan says is what the page goes by: numbers it keeps open are not the
    // list's any more, so they can never be sent from both.
    qint64 notTaken = 0;
    for (qsizetype i = 0; i < m_plan.batches.size(); ++i) {
        const SendBatchState stored = m_stored[i];
        const qint64 count = m_plan.batches[i].count;
        if (IsOpenBatchState(stored))
            result.keptNumbers += count;
        if (stored == SendBatchState::Failed || stored == SendBatchState::Returned) {
            notTaken += count;
            if (m_atStart[i] == SendBatchState::Pending)
                result.joinList += m_plan.batchNumbers(i);
        } else {
            result.leaveList += m_plan.batchNumbers(i);
        }
    }
    // This run's batches only: a plan taken up may hold batches settled before.
    for (qsizetype i = 0; i < m_plan.batches.size(); ++i) {
        if (m_atStart[i] != SendBatchState::Pending)
            continue;
        if (m_plan.batches[i].state == SendBatchState::Submitted) {
            result.sentNumbers += m_plan.batches[i].count;
            result.sentMessages += m_plan.batches[i].count * m_plan.batchParts(i);
        } else if (m_plan.batches[i].state == SendBatchState::Unknown)
            result.unknownNumbers += m_plan.batches[i].count;
        else if (m_plan.batches[i].state == SendBatchState::Failed)
            result.failedNumbers += m_plan.batches[i].count;
    }

    if (result.stopped) {
        emit logLine(u"发送已中断：尚未提交的 "_s + QString::number(m_plan.numbersIn(SendBatchState::Pending)) +
                     u" 个号码保留在未完成的发送任务中，下次登录后可继续发送。"_s);
    } else if (result.unknownNumbers > 0) {
        emit logLine(
            u"其中 "_s + QString::number(result.unknownNumbers) +
            u" 个号码的发送结果未知，已记为“未知”，没有留在号码列表中。请先核对这些号码是否已收到，再决定是否重发。"_s);
    }
    if (!result.completed && !result.stopped) {
        qint64 keptToSend = 0;
        for (qsizetype i = 0; i < m_plan.batches.size(); ++i)
            keptToSend += m_stored[i] == SendBatchState::Pending ? m_plan.batches[i].count : 0;
        if (keptToSend > 0)
            emit logLine(u"数据库暂时无法写入：尚未提交的 "_s + QString::number(keptToSend) +
                         u" 个号码保留在未完成的发送任务中，下次登录后可继续发送。"_s);
        // The list changes only when something went out; a refusal of the first batch leaves it.
        const bool listChanges = result.sentNumbers > 0 || result.unknownNumbers > 0 || keptToSend > 0;
        if (notTaken > 0 && listChanges)
            emit logLine(u"没有被网关接收的 "_s + QString::number(notTaken) +
                         (result.resumed ? u" 个号码已放回号码列表。"_s : u" 个号码留在号码列表中。"_s));
        if (result.sentNumbers > 0)
            emit logLine(u"已提交成功的 "_s + QString::number(result.sentNumbers) + u" 个号码已从号码列表中移除。"_s);
    }

    // The balance follows what the gateway took; after an unclear end the gateway is asked.
    result.balanceChanged = result.completed || result.sentMessages > 0;
    if (result.balanceChanged)
        result.balance = FormatBalance(m_balance - double(result.sentMessages));
    if (!result.stopped && (!result.completed || result.unknownNumbers > 0)) {
        if (const std::optional<QString> current = m_gateway.Balance(m_uid, m_pwd)) {
            result.balanceChanged = true;
            result.balance = *current;
        } else {
            result.balanceCurrent = false;
            emit logLine(u"无法从网关读取余额，显示的余额可能不是最新的。"_s);
        }
    }
    return result;
}

void SendJob::settle(qsizetype index, SendBatchState state)
{
    m_plan.batches[index].state = state;
    emit batchSettled(index, state);
}

bool SendJob::tryWriteRecord(qsizetype index, const QString& callee, qint64 count, const QString& tag)
{
    const SendRecord record{m_uid,
                            callee,
                            count,
                            StoredSendMessage(m_plan.batchMessage(index)),
                            tag,
                            index,
                            ScheduledTimeText(m_plan.otime)};
    try {
        m_writer.WriteRecord(record, m_plan);
        m_stored[index] = m_plan.batches[index].state;
        return true;
    } catch (const std::exception& error) {
        // The batch went out (or failed) but has no record: the user must know, and the
        // job stops before anything else goes unrecorded.
        m_unwritten = record;
        emit logLine(u"发送中止：第[ "_s + QString::number(index + 1) + u" ]次的发送记录无法写入数据库（"_s +
                     ErrorText(error) + u"）！"_s);
        return false;
    }
}

// A personalised job makes one call per distinct text: after each, how far it got and about
// how long the rest takes at the pace so far (pauses included).
void SendJob::reportTimeLeft(qsizetype index)
{
    ++m_batchesSent;
    if (!m_plan.isPersonalised())
        return;
    const qsizetype left = m_batchesLeft - m_batchesSent;
    if (left <= 0)
        return;
    const qint64 perBatch = m_sendingFor.elapsed() / m_batchesSent + qint64(m_pause.count());
    const qint64 seconds = (perBatch * left + 999) / 1000;
    emit logLine(u"进度：已提交 %1 / %2 批，预计还需 %3 分 %4 秒。"_s.arg(index + 1)
                     .arg(m_plan.batches.size())
                     .arg(seconds / 60)
                     .arg(seconds % 60, 2, 10, QChar(u'0')));
}

bool SendJob::stopRequested() const
{
    return m_stop.load() || QThread::currentThread()->isInterruptionRequested() || GatewayCallsAborted();
}

void SendJob::pauseAfterBatch() const
{
    // In short steps, so that a stop does not wait out the pause.
    const QDeadlineTimer until(m_pause);
    while (!until.hasExpired() && !stopRequested())
        QThread::msleep(static_cast<unsigned long>(std::clamp<qint64>(until.remainingTime(), 0, 20)));
}
