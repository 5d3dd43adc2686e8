#include "send/cost_preview.h"

#include "send/send_job.h"

using namespace Qt::StringLiterals;

QString CostPreview::text() const
{
    return u"预计 %1 个号码 × %2 条 = %3 条，余额 %4 条"_s.arg(numbers).arg(parts).arg(messages).arg(balance);
}

CostPreview CostPreview::Of(qint64 deliverable, qint64 count, int parts, const QString& balance, double unitPrice)
{
    CostPreview preview;
    preview.numbers = deliverable;
    preview.parts = parts;
    preview.messages = deliverable * parts;
    preview.balance = balance.isEmpty() ? u"0"_s : balance;
    preview.refused = !SendJob::BalanceCovers(balance, unitPrice, count, parts);
    return preview;
}

qint64 CountDeliverable(QStringView listText, qint64 count)
{
    const SendPlan plan = SendPlan::Prepare(listText, count, QString(), 1);
    qint64 numbers = 0;
    for (const SendBatch& batch : plan.batches)
        numbers += batch.count;
    return numbers;
}
