/*
 * Puts checked table and column names into SQL text for one category table and reads a category
 * tree on a worker thread. CategoryStatements builds each statement from quoted names, bound
 * values and the stored-order clause. ReadTree reads the whole scope in one query and walks it
 * depth first from root 0. NewId takes a new ID from the team database's sequence, or else from
 * the largest stored ID. TTreeFill runs ReadTree on its own connection, emits the nodes in batches
 * tagged with its load, and then emits fillEnded whether or not the read succeeded.
 */
#include "store/category_tree.h"

#include "store/database.h"

#include <QHash>
#include <QSet>

#include <vector>

using namespace Qt::StringLiterals;

namespace {

const QString kGuest = u"guest"_s;

// The order in which the rows were stored.
const Database::Dialect kStoredOrder{u"rowid"_s, u"seq"_s};

} // namespace

CategoryStatements::CategoryStatements(CategoryColumns columns) : m_columns(std::move(columns))
{
    // Each of the four names is checked, and the first one that fails throws before any statement
    // can be built.
    for (const QString* name : {&m_columns.table, &m_columns.idField, &m_columns.pidField, &m_columns.captionField}) {
        if (!IsPlainIdentifier(*name))
            throw StoreError(u"无效的表名或列名：%1"_s.arg(*name));
    }
}

bool CategoryStatements::IsPlainIdentifier(const QString& name)
{
    // An empty name or one longer than 64 characters is refused outright.
    if (name.isEmpty() || name.size() > 64)
        return false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name.at(i).unicode();
        const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_';
        const bool digit = c >= u'0' && c <= u'9';
        // A digit passes only after the first character, so "pid2" passes but "2pid" fails at
        // index 0; any character outside ASCII letters, digits and "_" fails.
        if (!(letter || (digit && i > 0)))
            return false;
    }
    return true;
}

QList<TNodeData> CategoryStatements::Children(Database& db, const QString& uid, qint32 parentId) const
{
    Statement statement(db,
                        u"SELECT %1, %2 FROM %3 WHERE (uid = ? OR uid = ?) AND %4 = ? ORDER BY %5"_s.arg(
                            db.identifier(m_columns.idField), db.identifier(m_columns.captionField),
                            db.identifier(m_columns.table), db.identifier(m_columns.pidField), db.sql(kStoredOrder)));
    // The three values fill the placeholders in order; when uid is itself "guest", both uid
    // parameters match the same rows.
    statement.bindAll({uid, kGuest, parentId});
    QList<TNodeData> children;
    while (statement.step())
        children.append({qint32(statement.integer(0)), statement.text(1)});
    return children;
}

QList<TreeFillNode> CategoryStatements::ReadTree(Database& db, const QString& uid) const
{
    // One read of the whole scope instead of one statement per node: a tree of thousands
    // of categories loads in one pass, in the same order.
    struct Row
    {
        qint32 id;
        QString caption;
    };
    std::vector<Row> rows;
    QHash<qint32, QList<qsizetype>> childrenOf;
    Statement statement(db, u"SELECT %1, %2, %3 FROM %4 WHERE uid = ? OR uid = ? ORDER BY %5"_s.arg(
                                db.identifier(m_columns.idField), db.identifier(m_columns.pidField),
                                db.identifier(m_columns.captionField), db.identifier(m_columns.table),
                                db.sql(kStoredOrder)));
    statement.bindAll({uid, kGuest});
    while (statement.step()) {
        // childrenOf maps each parent ID to the indexes of its children in rows, in stored order;
        // rows under a parent that is never reached are never visited.
        childrenOf[qint32(statement.integer(1))].append(qsizetype(rows.size()));
        rows.push_back({qint32(statement.integer(0)), statement.text(2)});
    }

    QList<TreeFillNode> nodes;
    nodes.reserve(qsizetype(rows.size()));
    // Seeding with 0 keeps a row of ID 0 out, and checking every ID stops a loop. For example,
    // rows 1 (under 0), 2 (under 1) and another 1 (under 2): the second 1 is skipped, so the walk
    // ends.
    QSet<qint32> placed{0};
    struct Frame
    {
        qint32 id;
        qsizetype next;
    };
    // Each frame holds a parent and the index of its next child to try; the walk starts at root 0.
    std::vector<Frame> stack{{0, 0}};
    const QList<qsizetype> none;
    while (!stack.empty()) {
        const qint32 parent = stack.back().id;
        const auto found = childrenOf.constFind(parent);
        const QList<qsizetype>& children = found == childrenOf.cend() ? none : *found;
        // Once every child of the top parent has been tried, the frame is popped and the walk
        // resumes with that parent's next sibling.
        if (stack.back().next >= children.size()) {
            stack.pop_back();
            continue;
        }
        const Row& row = rows[size_t(children.at(stack.back().next++))];
        if (placed.contains(row.id))
            continue;
        placed.insert(row.id);
        // Nodes are appended before their children, so every node's parent is already handed over
        // when the node arrives.
        nodes.append({parent, {row.id, row.caption}});
        stack.push_back({row.id, 0});
    }
    return nodes;
}

qint64 CategoryStatements::LargestId(Database& db) const
{
    return db
        .scalar(u"SELECT COALESCE(MAX(%1), 0) FROM %2"_s.arg(db.identifier(m_columns.idField),
                                                             db.identifier(m_columns.table)))
        .toLongLong();
}

qint64 CategoryStatements::NewId(Database& db, qint64 largestInTree) const
{
    // In the file, one more than any ID of the table, not only of the tree: another account's
    // category may hold the tree's largest ID + 1. Desktops of a team add categories at the
    // same moment: the id column's own sequence gives each a number of its own.
    // A row stored with an id of its own (copied, typed in by hand) moves the sequence past it.
    if (db.isTeam()) {
        const QVariantList sequence{m_columns.table.toLower(), m_columns.idField.toLower()};
        const QString taken =
            u"SELECT 1 FROM %1 WHERE %2 = ?"_s.arg(db.identifier(m_columns.table), db.identifier(m_columns.idField));
        for (;;) {
            // Draws the next sequence value and keeps it only if no row holds it yet.
            const qint64 id = db.scalar(u"SELECT nextval(pg_get_serial_sequence(?, ?))"_s, sequence).toLongLong();
            if (db.scalar(taken, {id}).isNull())
                return id;
            // If the value is taken, the sequence is set to the larger of that value and the
            // table's maximum. For example, a draw of 5 with a maximum of 9 sets it to 9, so the
            // next draw gives 10.
            db.scalar(u"SELECT setval(pg_get_serial_sequence(?, ?), greatest(?, (SELECT max(%1) FROM %2)))"_s.arg(
                          db.identifier(m_columns.idField), db.identifier(m_columns.table)),
                      sequence + QVariantList{id});
        }
    }
    // For example, a tree whose largest ID is 12 in a table whose largest is 30 gets 31.
    return qMax(largestInTree, LargestId(db)) + 1;
}

QString CategoryStatements::insertSql(const Database& db) const
{
    return u"INSERT INTO %1 (%2, %3, %4, uid) VALUES (?, ?, ?, ?)"_s.arg(
        db.identifier(m_columns.table), db.identifier(m_columns.idField), db.identifier(m_columns.pidField),
        db.identifier(m_columns.captionField));
}

QString CategoryStatements::renameSql(const Database& db) const
{
    return u"UPDATE %1 SET %2 = ? WHERE %3 = ?"_s.arg(
        db.identifier(m_columns.table), db.identifier(m_columns.captionField), db.identifier(m_columns.idField));
}

QString CategoryStatements::moveSql(const Database& db) const
{
    return u"UPDATE %1 SET %2 = ? WHERE %3 = ?"_s.arg(db.identifier(m_columns.table), db.identifier(m_columns.pidField),
                                                      db.identifier(m_columns.idField));
}

QString CategoryStatements::deleteSql(const Database& db) const
{
    return u"DELETE FROM %1 WHERE %2 = ?"_s.arg(db.identifier(m_columns.table), db.identifier(m_columns.idField));
}

TTreeFill::TTreeFill(std::unique_ptr<Database> connection, CategoryStatements statements, QString uid, quint64 load,
                     QObject* parent)
    : QThread(parent), m_connection(std::move(connection)), m_statements(std::move(statements)), m_uid(std::move(uid)),
      m_load(load)
{
}

TTreeFill::~TTreeFill()
{
    // Interrupting first makes a running fill stop before its next batch instead of emitting all
    // the rest.
    requestInterruption();
    wait();
}

void TTreeFill::run()
{
    bool complete = false;
    try {
        const QList<TreeFillNode> nodes = m_statements.ReadTree(*m_connection, m_uid);
        complete = true;
        // For example, 1200 nodes go out as 512, 512 and then 176.
        for (qsizetype first = 0; first < nodes.size(); first += kBatchSize) {
            if (isInterruptionRequested()) {
                complete = false;
                break;
            }
            emit nodesRead(m_load, nodes.mid(first, kBatchSize));
        }
    } catch (const std::exception&) {
        // A failing read ends the load quietly; what was handed over stays.
        complete = false;
    }
    // The connection is closed on the thread that used it, before the final signal.
    m_connection.reset();
    emit fillEnded(m_load, complete);
}
