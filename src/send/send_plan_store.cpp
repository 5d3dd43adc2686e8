#include "send/send_plan_store.h"

#include "common/text.h"
#include "store/database.h"

#include <QCryptographicHash>
#include <QSysInfo>

using namespace Qt::StringLiterals;

namespace {

constexpr char16_t kUnknownTag[] = u"未知";

// "start:length:count" per batch, joined by ";".
QString BoundsText(const SendPlan& plan)
{
    QStringList parts;
    parts.reserve(plan.batches.size());
    for (const SendBatch& batch : plan.batches)
        parts.append(u"%1:%2:%3"_s.arg(batch.start).arg(batch.length).arg(batch.count));
    return parts.join(u';');
}

std::optional<QList<SendBatch>> ParseBounds(const QString& text, qsizetype numbersLength)
{
    QList<SendBatch> batches;
    if (text.isEmpty())
        return batches;
    for (const QString& item : text.split(u';')) {
        const QStringList fields = item.split(u':');
        if (fields.size() != 3)
            return std::nullopt;
        bool ok[3] = {};
        SendBatch batch;
        batch.start = fields[0].toLongLong(&ok[0]);
        batch.length = fields[1].toLongLong(&ok[1]);
        batch.count = fields[2].toLongLong(&ok[2]);
        if (!ok[0] || !ok[1] || !ok[2] || batch.start < 0 || batch.length < 0 || batch.count < 0 ||
            batch.start + batch.length > numbersLength)
            return std::nullopt;
        batches.append(batch);
    }
    return batches;
}

QStringList NumbersOf(const SendPlan& plan, qsizetype index)
{
    const QStringView text = plan.batchText(index);
    return text.isEmpty() ? QStringList() : text.toString().split(u',');
}

} // namespace

void InsertSendRecord(Database& db, const SendRecord& record)
{
    db.exec(u"INSERT INTO send (uid, mobno, num, msg, tag) VALUES (?, ?, ?, ?, ?)"_s,
            {record.uid, record.mobno, record.num, record.msg, record.tag});
}

QStringList UnfinishedSendPlan::pendingNumbers() const
{
    QStringList numbers;
    for (qsizetype i = settled; i < plan.batches.size(); ++i)
        numbers += NumbersOf(plan, i);
    return numbers;
}

QStringList UnfinishedSendPlan::unknownNumbers() const
{
    return unknownBatch >= 0 ? NumbersOf(plan, unknownBatch) : QStringList();
}

struct SendPlanStore::Row
{
    qint64 planId = 0;
    QString uid;
    QString message;
    int parts = 1;
    qint64 count = 0;
    QString numbers;
    QString bounds;
    QString checksum;
    qint64 next = 0;
    std::optional<qint64> inflight;
    bool finished = false;
};

SendPlanStore::SendPlanStore(Database& db, QByteArray machineId) : m_db(db), m_machineId(std::move(machineId)) {}

QByteArray SendPlanStore::LocalMachineId()
{
    QByteArray id = QSysInfo::machineUniqueId();
    return id.isEmpty() ? QSysInfo::machineHostName().toUtf8() : id;
}

QString SendPlanStore::checksum(const QString& uid, const QString& message, int parts, qint64 count,
                                const QString& numbers, const QString& bounds) const
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const auto add = [&hash](QByteArrayView bytes) {
        hash.addData(QByteArray::number(bytes.size()));
        hash.addData(":");
        hash.addData(bytes);
    };
    add(m_machineId);
    add(uid.toCaseFolded().toUtf8());
    add(message.toUtf8());
    add(QByteArray::number(parts));
    add(QByteArray::number(count));
    add(numbers.toUtf8());
    add(bounds.toUtf8());
    return QString::fromLatin1(hash.result().toHex());
}

qint64 SendPlanStore::Create(const QString& uid, const SendPlan& plan)
{
    const QString owner = Trim(uid);
    const QString bounds = BoundsText(plan);
    Transaction transaction(m_db);
    m_db.exec(u"UPDATE sendplan SET finished = 1 WHERE uid = ? AND finished = 0"_s, {owner});
    m_db.exec(
        u"INSERT INTO sendplan (uid, msg, parts, count, numbers, bounds, checksum) VALUES (?, ?, ?, ?, ?, ?, ?)"_s,
        {owner, plan.message, plan.parts, plan.count, plan.numbers, bounds,
         checksum(owner, plan.message, plan.parts, plan.count, plan.numbers, bounds)});
    const qint64 planId = m_db.lastInsertId();
    transaction.commit();
    return planId;
}

void SendPlanStore::MarkInFlight(qint64 planId, qsizetype batch)
{
    m_db.exec(u"UPDATE sendplan SET inflight = ? WHERE pid = ?"_s, {qint64(batch), planId});
}

void SendPlanStore::SettleBatch(qint64 planId, qsizetype batch, const SendRecord& record)
{
    Transaction transaction(m_db);
    InsertSendRecord(m_db, record);
    m_db.exec(u"UPDATE sendplan SET next = ?, inflight = NULL WHERE pid = ?"_s, {qint64(batch) + 1, planId});
    transaction.commit();
}

void SendPlanStore::Finish(qint64 planId)
{
    m_db.exec(u"UPDATE sendplan SET finished = 1, inflight = NULL WHERE pid = ?"_s, {planId});
}

std::optional<SendPlanStore::Row> SendPlanStore::readRow(qint64 planId)
{
    Statement s(m_db, u"SELECT pid, uid, msg, parts, count, numbers, bounds, checksum, next, inflight, finished "
                      u"FROM sendplan WHERE pid = ?"_s);
    s.bind(1, planId);
    if (!s.step())
        return std::nullopt;
    Row row;
    row.planId = s.integer(0);
    row.uid = s.text(1);
    row.message = s.text(2);
    row.parts = int(s.integer(3));
    row.count = s.integer(4);
    row.numbers = s.text(5);
    row.bounds = s.text(6);
    row.checksum = s.text(7);
    row.next = s.integer(8);
    if (!s.isNull(9))
        row.inflight = s.integer(9);
    row.finished = s.integer(10) != 0;
    return row;
}

std::optional<SendPlan> SendPlanStore::planOf(const Row& row) const
{
    if (row.checksum != checksum(row.uid, row.message, row.parts, row.count, row.numbers, row.bounds))
        return std::nullopt;
    std::optional<QList<SendBatch>> batches = ParseBounds(row.bounds, row.numbers.size());
    if (!batches || row.next < 0 || row.next > batches->size() || row.parts < 1)
        return std::nullopt;
    SendPlan plan;
    plan.message = row.message;
    plan.parts = row.parts;
    plan.count = row.count;
    plan.numbers = row.numbers;
    plan.batches = std::move(*batches);
    for (qsizetype i = 0; i < row.next; ++i)
        plan.batches[i].state = SendBatchState::Settled;
    return plan;
}

std::optional<UnfinishedSendPlan> SendPlanStore::TakeUp(const QString& uid)
{
    const QVariant newest = m_db.scalar(
        u"SELECT pid FROM sendplan WHERE uid = ? AND finished = 0 ORDER BY pid DESC LIMIT 1"_s, {Trim(uid)});
    if (newest.isNull())
        return std::nullopt;
    const qint64 planId = newest.toLongLong();
    // Only the newest can be taken up; older ones (there are none unless a run was cut short
    // while finishing) are closed.
    m_db.exec(u"UPDATE sendplan SET finished = 1 WHERE uid = ? AND finished = 0 AND pid <> ?"_s, {Trim(uid), planId});

    const std::optional<Row> row = readRow(planId);
    std::optional<SendPlan> plan = row ? planOf(*row) : std::nullopt;
    if (!plan) {
        // Not this machine's plan, or damaged: nothing of it is sent.
        Finish(planId);
        return std::nullopt;
    }
    UnfinishedSendPlan unfinished;
    unfinished.planId = planId;
    unfinished.settled = row->next;
    if (row->inflight && *row->inflight == row->next && row->next < plan->batches.size()) {
        const qsizetype index = row->next;
        const SendBatch& batch = plan->batches[index];
        // The batch may or may not have reached the gateway: recorded as such, not sent again.
        Transaction transaction(m_db);
        InsertSendRecord(m_db, SendRecord{row->uid, plan->batchText(index).toString(), batch.count,
                                          StoredSendMessage(plan->message), QString::fromUtf16(kUnknownTag), index});
        m_db.exec(u"UPDATE sendplan SET next = ?, inflight = NULL WHERE pid = ?"_s, {qint64(index) + 1, planId});
        transaction.commit();
        plan->batches[index].state = SendBatchState::Unknown;
        unfinished.unknownBatch = index;
        unfinished.settled = index + 1;
    }
    unfinished.plan = std::move(*plan);
    if (!unfinished.hasPendingBatches())
        Finish(planId);
    return unfinished;
}

std::optional<SendPlan> SendPlanStore::Load(qint64 planId)
{
    const std::optional<Row> row = readRow(planId);
    if (!row || row->finished)
        return std::nullopt;
    return planOf(*row);
}
