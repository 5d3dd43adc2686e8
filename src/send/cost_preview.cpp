/*
 * Works out the send page's cost figures. CostPreview::Of multiplies the deliverable numbers by
 * the part count, and SendJob::BalanceCovers decides whether the balance is refused.
 * OfPersonalised starts from Of, then replaces the message count and the balance check.
 * CountPersonalised and CountDeliverable run SendPlan's own preparation on the list text and add
 * up the batches it cuts, so the figures follow the job's batching.
 */
#include "send/cost_preview.h"

#include "send/send_job.h"

#include <algorithm>

using namespace Qt::StringLiterals;

QString CostPreview::text() const
{
    if (personalised)
        return u"预计 %1 个号码共 %2 条（个性化短信），余额 %3 条"_s.arg(numbers).arg(messages).arg(balance);
    return u"预计 %1 个号码 × %2 条 = %3 条，余额 %4 条"_s.arg(numbers).arg(parts).arg(messages).arg(balance);
}

CostPreview CostPreview::Of(qint64 deliverable, qint64 count, int parts, const QString& balance, double unitPrice)
{
    CostPreview preview;
    preview.numbers = deliverable;
    preview.parts = parts;
    preview.messages = deliverable * parts;
    // An empty balance is shown as "0", but the balance check below still gets the original text.
    preview.balance = balance.isEmpty() ? u"0"_s : balance;
    preview.refused = !SendJob::BalanceCovers(balance, unitPrice, count, parts);
    return preview;
}

CostPreview CostPreview::OfPersonalised(qint64 deliverable, qint64 messages, qint64 count, int parts,
                                        const QString& balance, double unitPrice)
{
    CostPreview preview = Of(deliverable, count, parts, balance, unitPrice);
    preview.personalised = true;
    preview.messages = messages;
    // The balance check weighs each text's own parts, plus `parts` for every token that is no
    // number, at one part each. Example: deliverable 8, messages 20, count 10, parts 2 gives 20 +
    // (10 - 8) * 2 = 24.
    preview.refused = !SendJob::BalanceCovers(balance, unitPrice, messages + (count - deliverable) * parts, 1);
    return preview;
}

PersonalisedCount CountPersonalised(QStringView listText, qint64 count, const QString& message, int maxChars,
                                    const PersonalFieldsByNumber& fields)
{
    const SendPlan plan = SendPlan::PreparePersonalised(listText, count, message, maxChars, fields);
    PersonalisedCount out;
    out.unnamed = plan.unnamedNumbers;
    for (qsizetype i = 0; i < plan.batches.size(); ++i) {
        out.numbers += plan.batches[i].count;
        out.messages += plan.batches[i].count * plan.batchParts(i);
    }
    for (const SendPlanMessage& m : plan.messages)
        out.longestParts = std::max(out.longestParts, m.parts);
    // The first three numbers of the list, each with its own text.
    if (!plan.batches.isEmpty()) {
        const MessageTemplate form(message);
        // A second plan, with no message and one part, lists at most kBatchTokens tokens just to
        // learn the numbers in order. Each number's text is filled with its fields, or with
        // nullptr when it has none.
        const SendPlan listed = SendPlan::Prepare(listText, std::min<qint64>(count, SendPlan::kBatchTokens), {}, 1);
        for (qsizetype b = 0; b < listed.batches.size() && out.firstThree.size() < 3; ++b) {
            for (const QString& number : listed.batchNumbers(b).mid(0, 3 - out.firstThree.size())) {
                const auto found = fields.constFind(number);
                out.firstThree.append(form.fill(number, found == fields.constEnd() ? nullptr : &*found));
            }
        }
    }
    return out;
}

qint64 CountDeliverable(QStringView listText, qint64 count)
{
    // Only the batch counts are read, so an empty message and one part are enough.
    const SendPlan plan = SendPlan::Prepare(listText, count, QString(), 1);
    qint64 numbers = 0;
    for (const SendBatch& batch : plan.batches)
        numbers += batch.count;
    return numbers;
}
