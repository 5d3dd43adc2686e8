#include "store/copy_to_team.h"

#include "store/category_tree.h"
#include "store/database.h"

#include <QCryptographicHash>
#include <QHash>

using namespace Qt::StringLiterals;

namespace {

// Rows a multi-row INSERT carries: few round trips, well under the server's parameter limit.
constexpr int kBlockRows = 500;

struct TableCopy
{
    QString table;
    QString caption;
    QStringList columns;      // as both engines name them; the local key first
    QString categoryTable;    // the categories its `tid` refers to, or empty
    bool digestColumn = true; // copied_from: the team table has it
};

const QList<TableCopy> kRowTables = {
    {u"telbook"_s,
     u"名片"_s,
     {u"id"_s, u"mobno"_s, u"tname"_s, u"othertel"_s, u"memo"_s, u"intime"_s, u"uid"_s, u"tid"_s},
     u"tel"_s},
    {u"mbsms"_s, u"短语"_s, {u"id"_s, u"msg"_s, u"tid"_s, u"uid"_s}, u"mb"_s},
    {u"backsms"_s, u"回复短信"_s, {u"bid"_s, u"uid"_s, u"mobno"_s, u"msg"_s, u"msp"_s, u"intime"_s}, {}},
    {u"send"_s,
     u"发送记录"_s,
     {u"sid"_s, u"uid"_s, u"mobno"_s, u"num"_s, u"msg"_s, u"tag"_s, u"intime"_s, u"otime"_s},
     {}},
    {u"optout"_s, u"退订号码"_s, {u"id"_s, u"uid"_s, u"mobno"_s, u"intime"_s}, {}, false},
};

// The origin of a row: its table and every value of the file, the key among them, so that
// equal rows of one file stay apart and the same row copied twice is known again.
QByteArray Digest(const QString& table, const QVariantList& values)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(table.toUtf8());
    for (const QVariant& value : values) {
        const QByteArray text = value.isNull() ? QByteArray() : value.toString().toUtf8();
        hash.addData(value.isNull() ? "\0N" : "\0V");
        hash.addData(QByteArray::number(text.size()));
        hash.addData(text);
    }
    return hash.result();
}

class Copier
{
public:
    Copier(Database& local, Database& team, const CopyProgress& progress)
        : m_local(local), m_team(team), m_progress(progress)
    {
    }

    CopyToTeamSummary run()
    {
        for (const QString& table : {u"tel"_s, u"mb"_s})
            m_total += count(table);
        for (const TableCopy& copy : kRowTables)
            m_total += count(copy.table);
        report();
        CopyToTeamSummary summary;
        summary.tables.append(copyCategories(u"tel"_s, u"名片组别"_s));
        summary.tables.append(copyCategories(u"mb"_s, u"短语组别"_s));
        for (const TableCopy& copy : kRowTables)
            summary.tables.append(copyRows(copy));
        summary.openPlans = m_local.scalar(u"SELECT count(*) FROM sendplan WHERE finished = 0"_s).toLongLong();
        return summary;
    }

private:
    qint64 count(const QString& table) { return m_local.scalar(u"SELECT count(*) FROM "_s + table).toLongLong(); }

    void report()
    {
        if (m_progress)
            m_progress(m_done, m_total);
    }

    // Each category gets a new id of the team (or keeps the one a first copy gave it);
    // the parents are set once every category of the file has its new id.
    CopyToTeamSummary::Table copyCategories(const QString& table, const QString& caption)
    {
        CopyToTeamSummary::Table result{caption};
        QHash<qint64, qint64>& ids = m_categoryIds[table];
        QList<std::pair<qint64, qint64>> parents; // new id, old parent id
        const CategoryStatements statements(CategoryColumns{table, u"ID"_s, u"PID"_s, u"Caption"_s});
        Statement rows(m_local, u"SELECT id, pid, caption, uid FROM "_s + table + u" ORDER BY rowid"_s);
        while (rows.step()) {
            const QVariantList values{rows.value(0), rows.value(1), rows.value(2), rows.value(3)};
            const QByteArray digest = Digest(table, values);
            QVariant id = m_team.scalar(u"SELECT id FROM "_s + table + u" WHERE copied_from = ?"_s, {digest});
            if (id.isNull()) {
                // A new id as the category tree makes one: past the ids other desktops gave.
                id = statements.NewId(m_team, 0);
                m_team.exec(u"INSERT INTO "_s + table + u" (id, caption, uid, copied_from) VALUES (?, ?, ?, ?)"_s,
                            {id, values[2], values[3], digest});
                ++result.added;
            }
            ++result.read;
            if (!values[0].isNull())
                ids.insert(values[0].toLongLong(), id.toLongLong());
            parents.append({id.toLongLong(), values[1].isNull() ? -1 : values[1].toLongLong()});
            ++m_done;
        }
        for (const auto& [id, parent] : parents) {
            m_team.exec(u"UPDATE "_s + table + u" SET pid = ? WHERE id = ?"_s,
                        {parent < 0 ? QVariant() : QVariant(ids.value(parent, parent)), id});
        }
        report();
        return result;
    }

    CopyToTeamSummary::Table copyRows(const TableCopy& copy)
    {
        CopyToTeamSummary::Table result{copy.caption};
        const QStringList teamColumns =
            copy.columns.mid(1) + (copy.digestColumn ? QStringList{u"copied_from"_s} : QStringList{});
        const int tidColumn = int(copy.columns.indexOf(u"tid"_s));
        const QHash<qint64, qint64> categories = m_categoryIds.value(copy.categoryTable);
        const QString rowPlaceholders = u'(' + QStringList(teamColumns.size(), u"?"_s).join(u", "_s) + u')';
        const auto insertSql = [&](int rows) {
            return u"INSERT INTO "_s + copy.table + u" ("_s + teamColumns.join(u", "_s) + u") VALUES "_s +
                   QStringList(rows, rowPlaceholders).join(u", "_s) + u" ON CONFLICT DO NOTHING"_s;
        };
        const QString fullBlock = insertSql(kBlockRows);
        QVariantList params;
        int blockRows = 0;
        const auto flush = [&] {
            if (blockRows == 0)
                return;
            result.added += m_team.exec(blockRows == kBlockRows ? fullBlock : insertSql(blockRows), params);
            m_done += blockRows;
            params.clear();
            blockRows = 0;
            report();
        };

        Statement rows(m_local, u"SELECT "_s + copy.columns.join(u", "_s) + u" FROM "_s + copy.table + u" ORDER BY "_s +
                                    copy.columns.first());
        const int columns = int(copy.columns.size());
        while (rows.step()) {
            QVariantList values;
            values.reserve(columns);
            for (int i = 0; i < columns; ++i)
                values.append(rows.value(i));
            QVariantList teamValues = values.mid(1);
            if (tidColumn > 0 && !values[tidColumn].isNull()) {
                const qint64 tid = values[tidColumn].toLongLong();
                teamValues[tidColumn - 1] = categories.value(tid, tid);
            }
            if (copy.digestColumn)
                teamValues.append(Digest(copy.table, values));
            params.append(teamValues);
            ++result.read;
            if (++blockRows == kBlockRows)
                flush();
        }
        flush();
        return result;
    }

    Database& m_local;
    Database& m_team;
    const CopyProgress& m_progress;
    qint64 m_total = 0;
    qint64 m_done = 0;
    QHash<QString, QHash<qint64, qint64>> m_categoryIds; // table -> file id -> team id
};

} // namespace

CopyToTeamSummary CopyToTeam(Database& local, Database& team, const CopyProgress& progress)
{
    if (local.isTeam() || !team.isTeam())
        throw StoreError(u"只能把本机数据库复制到团队数据库。"_s);
    // Only the team database is written; the file is read without holding its write lock, so
    // a program using it meanwhile is not kept waiting.
    Transaction writing(team);
    CopyToTeamSummary summary = Copier(local, team, progress).run();
    writing.commit();
    return summary;
}

QStringList CopyToTeamSummaryLines(const CopyToTeamSummary& summary)
{
    QStringList lines;
    for (const CopyToTeamSummary::Table& table : summary.tables)
        lines << u"%1：本机 %2 条，新增 %3 条，团队数据库中已有 %4 条"_s.arg(table.caption)
                     .arg(table.read)
                     .arg(table.added)
                     .arg(table.read - table.added);
    if (summary.openPlans > 0)
        lines << u"本机有 %1 个未完成的发送任务，它们只能在本机续发，没有复制。"_s.arg(summary.openPlans);
    return lines;
}

QString CopyToTeamFailureText(const QString& cause)
{
    return u"复制失败，团队数据库没有改动：%1"_s.arg(cause);
}
