/*
 * Builds the send plan: one string holding every batch's numbers, with each batch recorded as a
 * slice of it, a number count, a state and an optional message index. Prepare cuts the list by
 * token position into batches of 5000, keeping only deliverable numbers that are not opted out.
 * PreparePersonalised runs Prepare first, then regroups those numbers by their filled-in text so
 * that each batch shares one message. The letter table converts states both ways for storage, and
 * the accessors read batches back out of the shared string.
 */
#include "send/send_plan.h"

#include "common/text.h"
#include "send/message_text.h"
#include "send/recipient_list.h"
#include "store/opt_out_list.h"

#include <algorithm>
#include <optional>
#include <unordered_set>

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype kStoredMessageLength = 255;

// Both BatchStateLetter and BatchStateOfLetter read this single table, so a state missing from it
// is written as 'P'.
constexpr struct
{
    SendBatchState state;
    char16_t letter;
} kStateLetters[] = {
    {SendBatchState::Pending, u'P'},  {SendBatchState::OnWire, u'W'},  {SendBatchState::Submitted, u'S'},
    {SendBatchState::Failed, u'F'},   {SendBatchState::Unknown, u'U'}, {SendBatchState::Rejected, u'J'},
    {SendBatchState::Returned, u'R'}, {SendBatchState::Checked, u'C'},
};

// The opt-out numbers for the scan of a large list. Plain numbers (digits only, as nearly
// all are) are looked up as integers, with their length; anything else
// in its normalised form.
class OptOutLookup
{
public:
    explicit OptOutLookup(const QSet<QString>& numbers)
    {
        for (const QString& n : numbers) {
            // Numbers that are all digits go to the integer set and everything else to the string
            // set; contains looks them up the same way.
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
        // For example, "13812345678" is looked up directly, while "8613812345678" (13 characters,
        // starting with "86") is first brought to the list's form.
        if (!withCountryCode) {
            if (const std::optional<qint64> key = plainKey(token))
                return m_plain.count(*key) > 0;
        }
        const QString normalized = OptOutList::Normalize(token);
        // A normalised form made only of digits is looked up in the integer set, and any other
        // form in the string set, matching how the constructor sorted the entries.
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
        // The length sits in the low five bits: "0138" gives 138*32+4 = 4420 and "138" gives 4419.
        // Seventeen nines times 32 is still below the qint64 limit.
        return value * 32 + number.size();
    }

    std::unordered_set<qint64> m_plain;
    QSet<QString> m_other;
};

} // namespace

char16_t BatchStateLetter(SendBatchState state)
{
    for (const auto& entry : kStateLetters) {
        if (entry.state == state)
            return entry.letter;
    }
    // Any state missing from the table is stored as Pending.
    return u'P';
}

SendBatchState BatchStateOfLetter(QChar letter, bool* ok)
{
    for (const auto& entry : kStateLetters) {
        if (entry.letter == letter.unicode()) {
            if (ok)
                *ok = true;
            return entry.state;
        }
    }
    // An unknown letter sets ok to false. planOf relies on this to reject a damaged row, since
    // Pending alone cannot show the failure.
    if (ok)
        *ok = false;
    return SendBatchState::Pending;
}

bool IsOpenBatchState(SendBatchState state)
{
    return state == SendBatchState::Pending || state == SendBatchState::OnWire || state == SendBatchState::Unknown;
}

// The first 255 code units, without cutting a surrogate pair in two.
QString StoredSendMessage(const QString& message)
{
    if (message.size() <= kStoredMessageLength)
        return message;
    qsizetype length = kStoredMessageLength;
    // For a 300-unit text whose unit at index 254 is a high surrogate, only 254 units are kept, so
    // its low half is not left dangling.
    if (message[length - 1].isHighSurrogate())
        --length;
    return message.first(length);
}

QString ScheduledTimeText(const QDateTime& otime)
{
    return otime.isValid() ? otime.toString(u"yyyy-MM-dd HH:mm:ss"_s) : QString();
}

const QString& SendPlan::batchMessage(qsizetype index) const
{
    const qsizetype m = batches.at(index).message;
    // Index -1 means a plain batch, which uses the plan-wide message.
    return m >= 0 ? messages.at(m).text : message;
}

int SendPlan::batchParts(qsizetype index) const
{
    const qsizetype m = batches.at(index).message;
    return m >= 0 ? messages.at(m).parts : parts;
}

qint64 SendPlan::messagesIn(SendBatchState state) const
{
    qint64 total = 0;
    for (qsizetype i = 0; i < batches.size(); ++i) {
        if (batches[i].state == state)
            total += batches[i].count * batchParts(i);
    }
    return total;
}

QStringView SendPlan::batchText(qsizetype index) const
{
    const SendBatch& batch = batches.at(index);
    return QStringView(numbers).sliced(batch.start, batch.length);
}

QStringList SendPlan::batchNumbers(qsizetype index) const
{
    const QStringView text = batchText(index);
    // An empty batch gives an empty list, because split would return one empty string.
    return text.isEmpty() ? QStringList() : text.toString().split(u',');
}

qint64 SendPlan::numbersIn(SendBatchState state) const
{
    qint64 total = 0;
    for (const SendBatch& batch : batches) {
        if (batch.state == state)
            total += batch.count;
    }
    return total;
}

QStringList SendPlan::numbersOfBatchesIn(std::initializer_list<SendBatchState> states) const
{
    QStringList out;
    for (qsizetype i = 0; i < batches.size(); ++i) {
        if (std::find(states.begin(), states.end(), batches[i].state) != states.end())
            out += batchNumbers(i);
    }
    return out;
}

bool SendPlan::isOpen() const
{
    return std::ranges::any_of(batches, [](const SendBatch& b) { return IsOpenBatchState(b.state); });
}

QString SendPlan::statesText() const
{
    QString text;
    text.reserve(batches.size());
    for (const SendBatch& batch : batches)
        text.append(QChar(BatchStateLetter(batch.state)));
    return text;
}

SendPlan SendPlan::Prepare(QStringView listText, qint64 count, const QString& message, int parts,
                           const QSet<QString>& optedOut)
{
    SendPlan plan;
    plan.message = message;
    plan.parts = parts;
    plan.count = std::max<qint64>(count, 0);
    // Rounds up: 12001 tokens give 3 batches. A negative count gives none.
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
        // Shrinks the copy to the characters actually written.
        preparedCopy.truncate(to - reinterpret_cast<const char16_t*>(preparedCopy.constData()));
        prepared = preparedCopy;
    }

    plan.numbers.reserve(prepared.size());
    qint64 index = 0;
    const OptOutLookup optOut(optedOut);
    ScanDelimited(prepared, u',', [&plan, &index, &optOut](const DelimitedItem& item) {
        // Tokens beyond count are ignored. index counts every token, deliverable or not, so batch
        // boundaries follow list positions.
        if (index >= plan.count)
            return;
        SendBatch& batch = plan.batches[index / kBatchTokens];
        if (index % kBatchTokens == 0) {
            // The comma before a batch's text separates it from the previous batch and is not part
            // of this batch's slice.
            if (!plan.numbers.isEmpty())
                plan.numbers.append(u',');
            batch.start = plan.numbers.size();
        }
        ++index;

        QString unquoted;
        QStringView token = item.text;
        // Only tokens that need unquoting are copied; all others stay views into the list.
        if (item.hasDoubledQuotes || item.dropLast) {
            unquoted = item.toString();
            token = unquoted;
        }
        if (!RecipientList::IsDeliverable(token))
            return;
        // Only deliverable tokens reach this check, so skippedOptedOut never counts malformed
        // entries.
        if (!optOut.isEmpty() && optOut.contains(TrimmedView(token))) {
            ++plan.skippedOptedOut;
            return;
        }
        if (batch.count > 0)
            plan.numbers.append(u',');
        plan.numbers.append(TrimmedView(token));
        // The length is updated after every kept number, so it ends at the batch's last kept
        // number.
        batch.length = plan.numbers.size() - batch.start;
        ++batch.count;
    });
    // Batches past the last token keep a valid empty place at the end.
    for (qint64 b = (index + kBatchTokens - 1) / kBatchTokens; b < plan.batches.size(); ++b)
        plan.batches[b].start = plan.numbers.size();
    return plan;
}

SendPlan SendPlan::PreparePersonalised(QStringView listText, qint64 count, const QString& message, int maxChars,
                                       const PersonalFieldsByNumber& fields, const QSet<QString>& optedOut)
{
    const MessageTemplate form(message);
    // Part counts are measured on the template itself here, and on each filled text below.
    const int templateParts = MessagePartCount(MessageCharacterCount(message), maxChars);
    SendPlan listed = Prepare(listText, count, message, templateParts, optedOut);
    // A plain plan has no messages, so isPersonalised is false for it.
    if (!form.hasPlaceholders())
        return listed;

    // Each number's text, grouped: the numbers of a text in list order.
    QHash<QString, qsizetype> textIndex;
    // The views in groups point into listed.numbers. listed must stay alive until the copy below
    // is done.
    QList<QList<QStringView>> groups;
    SendPlan plan;
    plan.message = message;
    plan.parts = templateParts;
    plan.count = listed.count;
    plan.skippedOptedOut = listed.skippedOptedOut;
    for (qsizetype b = 0; b < listed.batches.size(); ++b) {
        const QStringView text = listed.batchText(b);
        if (text.isEmpty())
            continue;
        for (const QStringView number : text.tokenize(u',')) {
            const auto found = fields.constFind(number.toString());
            const PersonalFields* own = found == fields.constEnd() ? nullptr : &*found;
            // Counted whether or not the text uses the name: a number with no fields at all or
            // with an empty name.
            if (!own || own->name.isEmpty())
                ++plan.unnamedNumbers;
            const QString filled = form.fill(number, own);
            auto at = textIndex.constFind(filled);
            if (at == textIndex.constEnd()) {
                // messages and groups grow together, so index m refers to the same text in both.
                at = textIndex.insert(filled, groups.size());
                plan.messages.append(
                    SendPlanMessage{filled, MessagePartCount(MessageCharacterCount(filled), maxChars)});
                groups.emplace_back();
            }
            groups[*at].append(number);
        }
    }

    plan.numbers.reserve(listed.numbers.size());
    for (qsizetype m = 0; m < groups.size(); ++m) {
        const QList<QStringView>& numbers = groups[m];
        for (qsizetype i = 0; i < numbers.size(); ++i) {
            // Each text starts a fresh run of batches: 12000 numbers sharing one text give batches
            // of 5000, 5000 and 2000. Unlike Prepare, no batch here is empty.
            if (i % kBatchTokens == 0) {
                if (!plan.numbers.isEmpty())
                    plan.numbers.append(u',');
                plan.batches.append(SendBatch{plan.numbers.size(), 0, 0, SendBatchState::Pending, m});
            } else {
                plan.numbers.append(u',');
            }
            plan.numbers.append(numbers[i]);
            SendBatch& batch = plan.batches.last();
            batch.length = plan.numbers.size() - batch.start;
            ++batch.count;
        }
    }
    return plan;
}
