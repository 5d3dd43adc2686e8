#include "send/send_plan_store.h"

#include "common/text.h"
#include "store/database.h"

#include <QCryptographicHash>
#include <QSysInfo>

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

// "start:length:count" per batch, joined by ";"; a batch of a personalised plan adds
// ":message". Written by hand: a plan may hold 100,000 batches.
QString BoundsText(const SendPlan& plan)
{
    QString text;
    text.reserve(plan.batches.size() * 24);
    for (const SendBatch& batch : plan.batches) {
        if (!text.isEmpty())
            text.append(u';');
        text.append(QString::number(batch.start)).append(u':').append(QString::number(batch.length));
        text.append(u':').append(QString::number(batch.count));
        if (batch.message >= 0)
            text.append(u':').append(QString::number(batch.message));
    }
    return text;
}

std::optional<QList<SendBatch>> ParseBounds(const QString& text, qsizetype numbersLength, qsizetype messageCount)
{
    QList<SendBatch> batches;
    if (text.isEmpty())
        return batches;
    for (const QStringView item : QStringView(text).tokenize(u';')) {
        qint64 fields[4] = {0, 0, 0, -1};
        int n = 0;
        for (const QStringView field : item.tokenize(u':')) {
            bool ok = false;
            if (n == 4 || (fields[n++] = field.toLongLong(&ok), !ok))
                return std::nullopt;
        }
        const SendBatch batch{fields[0], fields[1], fields[2], SendBatchState::Pending, fields[3]};
        if (n < 3 || batch.start < 0 || batch.length < 0 || batch.count < 0 ||
            batch.start + batch.length > numbersLength || batch.message < -1 || batch.message >= messageCount ||
            (n == 4) != (messageCount > 0))
            return std::nullopt;
        batches.append(batch);
    }
    return batches;
}

// The team database's claim on a plan: a session advisory lock of the server under a class
// of the program's own, keyed by the plan (folded into the lock key's 32 bits). A session
// takes it again without waiting, so the claim also comes back with a new connection if no
// other desktop took the plan meanwhile.
const QString kClaimTest = u"pg_try_advisory_lock(1364414020, (pid % 2147483648)::integer)"_s;
const Database::Dialect kClaim{{}, u"SELECT "_s + kClaimTest + u" FROM sendplan WHERE pid = ?"_s};
// The states are written only by the holder of the claim (in the file, of the send lock).
// The file rewrites a whole row on an update, numbers and all, so there they have a row of
// their own and the plan's row is written again only once, when the plan ends; the server
// leaves a large value that did not change where it is.
const Database::Dialect kSetStates{u"INSERT OR REPLACE INTO sendplanstate (states, pid) VALUES (?, ?)"_s,
                                   u"UPDATE sendplan SET states = ? WHERE pid = ? AND "_s + kClaimTest};

// The scheduled time is read back in the form the checksum was made of: the server keeps it
// as a timestamp and would give it back with a space for the "T".
const QString kReadColumns = u"SELECT sendplan.pid, uid, msg, parts, count, numbers, bounds, checksum, next, inflight, "
                             u"%1.states, finished, "_s;
const Database::Dialect kReadRow{
    kReadColumns.arg(u"sendplanstate"_s) +
        u"otime, messages FROM sendplan LEFT JOIN sendplanstate ON sendplanstate.pid = sendplan.pid "
        u"WHERE sendplan.pid = ?"_s,
    kReadColumns.arg(u"sendplan"_s) +
        u"to_char(otime, 'YYYY-MM-DD\"T\"HH24:MI:SS'), messages FROM sendplan WHERE sendplan.pid = ?"_s};

// A plan of the team database is taken up on whichever desktop: the checksum ties it to the
// team, not to the machine that made it.
QByteArray MachineIdFor(const Database& db, QByteArray machineId)
{
    if (!machineId.isEmpty())
        return machineId;
    return db.isTeam() ? QByteArrayLiteral("team") : SendPlanStore::LocalMachineId();
}

// A personalised plan's texts, each as "parts:length:text" one after another, compressed
// (their words repeat from text to text: 100,000 texts take a tenth of the room and of the
// time to write) and in base64; empty for a plain plan.
QString MessagesText(const QList<SendPlanMessage>& messages)
{
    if (messages.isEmpty())
        return {};
    qsizetype size = 0;
    for (const SendPlanMessage& m : messages)
        size += m.text.size() + 12;
    QString text;
    text.reserve(size);
    for (const SendPlanMessage& m : messages) {
        text.append(QString::number(m.parts)).append(u':').append(QString::number(m.text.size())).append(u':');
        text.append(m.text);
    }
    return QString::fromLatin1(qCompress(text.toUtf8(), 1).toBase64());
}

std::optional<QList<SendPlanMessage>> ParseMessages(const QString& stored)
{
    QList<SendPlanMessage> messages;
    if (stored.isEmpty())
        return messages;
    const QByteArray raw = qUncompress(QByteArray::fromBase64(stored.toLatin1()));
    if (raw.isEmpty())
        return std::nullopt;
    const QString text = QString::fromUtf8(raw);
    const QStringView rest(text);
    qsizetype at = 0;
    while (at < rest.size()) {
        const qsizetype partsEnd = rest.indexOf(u':', at);
        const qsizetype lengthEnd = partsEnd < 0 ? -1 : rest.indexOf(u':', partsEnd + 1);
        if (lengthEnd < 0)
            return std::nullopt;
        bool partsOk = false;
        bool lengthOk = false;
        const int parts = rest.sliced(at, partsEnd - at).toInt(&partsOk);
        const qsizetype length = rest.sliced(partsEnd + 1, lengthEnd - partsEnd - 1).toLongLong(&lengthOk);
        if (!partsOk || !lengthOk || parts < 1 || length < 0 || length > rest.size() - lengthEnd - 1)
            return std::nullopt;
        messages.append(SendPlanMessage{rest.sliced(lengthEnd + 1, length).toString(), parts});
        at = lengthEnd + 1 + length;
    }
    return messages;
}

QString OtimeText(const QDateTime& otime)
{
    return otime.isValid() ? otime.toString(Qt::ISODate) : QString();
}

} // namespace

void InsertSendRecord(Database& db, const SendRecord& record)
{
    db.exec(u"INSERT INTO send (uid, mobno, num, msg, tag, otime) VALUES (?, ?, ?, ?, ?, ?)"_s,
            {record.uid, record.mobno, record.num, record.msg, record.tag,
             record.otime.isEmpty() ? QVariant() : QVariant(record.otime)});
}

// --- UnfinishedSendPlan

qsizetype UnfinishedSendPlan::settledBatches() const
{
    return std::ranges::count_if(plan.batches, [](const SendBatch& b) { return b.state != SendBatchState::Pending; });
}

bool UnfinishedSendPlan::hasPendingBatches() const
{
    return settledBatches() < plan.batches.size();
}

QStringList UnfinishedSendPlan::pendingNumbers() const
{
    return plan.numbersOfBatchesIn({SendBatchState::Pending});
}

QList<qsizetype> UnfinishedSendPlan::unknownBatches() const
{
    QList<qsizetype> out;
    for (qsizetype i = 0; i < plan.batches.size(); ++i) {
        if (plan.batches[i].state == SendBatchState::Unknown)
            out.append(i + 1);
    }
    return out;
}

QStringList UnfinishedSendPlan::unknownNumbers() const
{
    return plan.numbersOfBatchesIn({SendBatchState::Unknown});
}

// --- SendPlanStore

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
    QString states; // empty in a row written before states were kept
    QString otime;
    QString messages;
    bool finished = false;
};

SendPlanStore::SendPlanStore(Database& db, QByteArray machineId)
    : m_db(db), m_machineId(MachineIdFor(db, std::move(machineId)))
{
}

QByteArray SendPlanStore::LocalMachineId()
{
    QByteArray id = QSysInfo::machineUniqueId();
    return id.isEmpty() ? QSysInfo::machineHostName().toUtf8() : id;
}

QString SendPlanStore::checksum(const Row& row) const
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const auto add = [&hash](QByteArrayView bytes) {
        hash.addData(QByteArray::number(bytes.size()));
        hash.addData(":");
        hash.addData(bytes);
    };
    add(m_machineId);
    add(row.uid.toCaseFolded().toUtf8());
    add(row.message.toUtf8());
    add(QByteArray::number(row.parts));
    add(QByteArray::number(row.count));
    add(row.numbers.toUtf8());
    add(row.bounds.toUtf8());
    // Only when present, so that the plans written before them still match.
    if (!row.otime.isEmpty())
        add("otime:" + row.otime.toUtf8());
    if (!row.messages.isEmpty())
        add("messages:" + row.messages.toLatin1());
    return QString::fromLatin1(hash.result().toHex());
}

QString SendPlanStore::SendLockPath(const QString& databasePath)
{
    return databasePath + u"-send.lock"_s;
}

qint64 SendPlanStore::Create(const QString& uid, const SendPlan& plan)
{
    Row row;
    row.uid = Trim(uid);
    row.message = plan.message;
    row.parts = plan.parts;
    row.count = plan.count;
    row.numbers = plan.numbers;
    row.bounds = BoundsText(plan);
    row.otime = OtimeText(plan.otime);
    row.messages = MessagesText(plan.messages);
    const auto orNull = [](const QString& text) { return text.isEmpty() ? QVariant() : QVariant(text); };
    // Claimed before another desktop can see it.
    Transaction transaction(m_db);
    m_db.exec(u"INSERT INTO sendplan (uid, msg, parts, count, numbers, bounds, checksum, finished, otime, "
              u"messages) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"_s,
              {row.uid, row.message, row.parts, row.count, row.numbers, row.bounds, checksum(row),
               plan.isOpen() ? 0 : 1, orNull(row.otime), orNull(row.messages)});
    const qint64 planId = m_db.lastInsertId();
    if (!Claim(planId))
        throw StoreError(StoreFailureText(StoreFailure::Busy), StoreFailure::Busy);
    writeStates(planId, plan);
    transaction.commit();
    return planId;
}

bool SendPlanStore::Claim(qint64 planId)
{
    return !m_db.isTeam() || m_db.scalar(m_db.sql(kClaim), {planId}).toBool();
}

void SendPlanStore::writeStates(qint64 planId, const SendPlan& plan)
{
    if (m_db.exec(m_db.sql(kSetStates), {plan.statesText(), planId}) == 0 && m_db.isTeam())
        throw StoreError(u"这个发送任务已由团队中的另一台电脑接手，本机不再发送它。"_s, StoreFailure::Busy);
    // An ended plan is never opened again.
    if (!plan.isOpen())
        m_db.exec(u"UPDATE sendplan SET finished = 1 WHERE pid = ? AND finished = 0"_s, {planId});
}

void SendPlanStore::SetStates(qint64 planId, const SendPlan& plan)
{
    Transaction transaction(m_db);
    writeStates(planId, plan);
    transaction.commit();
}

void SendPlanStore::SettleBatch(qint64 planId, const SendRecord& record, const SendPlan& plan)
{
    Transaction transaction(m_db);
    InsertSendRecord(m_db, record);
    writeStates(planId, plan);
    transaction.commit();
}

void SendPlanStore::Finish(qint64 planId)
{
    m_db.exec(u"UPDATE sendplan SET finished = 1 WHERE pid = ?"_s, {planId});
}

std::optional<SendPlanStore::Row> SendPlanStore::readRow(qint64 planId)
{
    Statement s(m_db, m_db.sql(kReadRow));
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
    row.states = s.text(10);
    row.finished = s.integer(11) != 0;
    row.otime = s.text(12);
    row.messages = s.text(13);
    return row;
}

std::optional<SendPlan> SendPlanStore::planOf(const Row& row) const
{
    if (row.checksum != checksum(row))
        return std::nullopt;
    std::optional<QList<SendPlanMessage>> messages = ParseMessages(row.messages);
    if (!messages)
        return std::nullopt;
    std::optional<QList<SendBatch>> batches = ParseBounds(row.bounds, row.numbers.size(), messages->size());
    const QDateTime otime = QDateTime::fromString(row.otime, Qt::ISODate);
    if (!batches || row.parts < 1 || (!row.otime.isEmpty() && !otime.isValid()))
        return std::nullopt;
    SendPlan plan;
    plan.otime = otime;
    plan.messages = std::move(*messages);
    plan.message = row.message;
    plan.parts = row.parts;
    plan.count = row.count;
    plan.numbers = row.numbers;
    plan.batches = std::move(*batches);
    if (row.states.isEmpty()) {
        // Written before states were kept: the batches before `next` are settled, the one
        // marked in flight was on the wire.
        if (row.next < 0 || row.next > plan.batches.size())
            return std::nullopt;
        for (qsizetype i = 0; i < row.next; ++i)
            plan.batches[i].state = SendBatchState::Submitted;
        if (row.inflight && *row.inflight == row.next && row.next < plan.batches.size())
            plan.batches[row.next].state = SendBatchState::OnWire;
        return plan;
    }
    if (row.states.size() != plan.batches.size())
        return std::nullopt;
    for (qsizetype i = 0; i < plan.batches.size(); ++i) {
        bool ok = false;
        plan.batches[i].state = BatchStateOfLetter(row.states[i], &ok);
        if (!ok)
            return std::nullopt;
    }
    return plan;
}

std::optional<UnfinishedSendPlan> SendPlanStore::TakeUp(const QString& uid)
{
    return TakeUpBefore(uid, std::numeric_limits<qint64>::max());
}

std::optional<UnfinishedSendPlan> SendPlanStore::TakeUpBefore(const QString& uid, qint64 before)
{
    const QList<QVariantList> open =
        m_db.query(u"SELECT pid FROM sendplan WHERE uid = ? AND finished = 0 AND pid < ? ORDER BY pid DESC"_s,
                   {Trim(uid), before})
            .rows;
    for (const QVariantList& id : open) {
        const qint64 planId = id.at(0).toLongLong();
        if (!Claim(planId))
            continue; // running or offered on another desktop of the team
        const std::optional<Row> row = readRow(planId);
        if (row && row->finished)
            continue; // ended on another desktop meanwhile
        std::optional<SendPlan> plan = row ? planOf(*row) : std::nullopt;
        if (!plan) {
            // Not this machine's plan, or damaged: nothing of it is sent.
            Finish(planId);
            continue;
        }
        UnfinishedSendPlan unfinished{planId, std::move(*plan)};
        SendPlan& p = unfinished.plan;
        QList<qsizetype> onWire;
        for (qsizetype i = 0; i < p.batches.size(); ++i) {
            if (p.batches[i].state == SendBatchState::OnWire) {
                p.batches[i].state = SendBatchState::Unknown;
                onWire.append(i);
            }
        }
        if (!onWire.isEmpty()) {
            // The batches may or may not have reached the gateway: recorded as such, and
            // never sent again on their own.
            Transaction transaction(m_db);
            for (const qsizetype i : onWire)
                InsertSendRecord(m_db, SendRecord{row->uid, p.batchText(i).toString(), p.batches[i].count,
                                                  StoredSendMessage(p.batchMessage(i)), QString::fromUtf16(kUnknownTag),
                                                  i, ScheduledTimeText(p.otime)});
            writeStates(planId, p);
            transaction.commit();
        } else if (row->states.isEmpty()) {
            SetStates(planId, p); // kept in the new form from here on
        }
        if (!p.isOpen()) {
            Finish(planId);
            continue;
        }
        return unfinished;
    }
    return std::nullopt;
}

void SendPlanStore::changeStates(UnfinishedSendPlan& unfinished, SendBatchState from, SendBatchState to)
{
    for (SendBatch& batch : unfinished.plan.batches) {
        if (batch.state == from)
            batch.state = to;
    }
    SetStates(unfinished.planId, unfinished.plan);
}

void SendPlanStore::ReturnPending(UnfinishedSendPlan& unfinished)
{
    changeStates(unfinished, SendBatchState::Pending, SendBatchState::Returned);
}

void SendPlanStore::CloseUnknown(UnfinishedSendPlan& unfinished)
{
    changeStates(unfinished, SendBatchState::Unknown, SendBatchState::Checked);
}

std::optional<SendPlan> SendPlanStore::Load(qint64 planId)
{
    if (!Claim(planId))
        return std::nullopt;
    const std::optional<Row> row = readRow(planId);
    if (!row || row->finished)
        return std::nullopt;
    return planOf(*row);
}

// --- DatabaseSendRecordWriter

DatabaseSendRecordWriter::DatabaseSendRecordWriter(Database& db, FileLock sendLock)
    : m_db(db), m_sendLock(std::move(sendLock))
{
}

DatabaseSendRecordWriter::~DatabaseSendRecordWriter() = default;

void DatabaseSendRecordWriter::PlanStarted(const QString& uid, const SendPlan& plan)
{
    m_planId = SendPlanStore(m_db).Create(uid, plan);
}

void DatabaseSendRecordWriter::StatesChanged(const SendPlan& plan)
{
    if (m_planId != 0)
        SendPlanStore(m_db).SetStates(m_planId, plan);
}

void DatabaseSendRecordWriter::WriteRecord(const SendRecord& record, const SendPlan& plan)
{
    if (m_planId != 0 && record.batch >= 0) {
        SendPlanStore(m_db).SettleBatch(m_planId, record, plan);
        return;
    }
    InsertSendRecord(m_db, record);
}

bool DatabaseSendRecordWriter::PlanEnded(const SendPlan& plan)
{
    bool kept = true;
    if (m_planId != 0) {
        try {
            SendPlanStore(m_db).SetStates(m_planId, plan);
        } catch (const std::exception&) {
            // The plan keeps its last states and is offered again; nothing is lost.
            kept = false;
        }
    }
    m_sendLock.release();
    return kept;
}
