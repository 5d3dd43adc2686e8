#pragma once

// The category tree store's parts that need no window: the node record, the statements
// on a category table, and the fill job that reads a tree on a worker thread.

#include <QList>
#include <QString>
#include <QThread>

#include <memory>

class Database;

// The record of one node of a category tree: the category's ID and caption; 0 and the
// root caption for the root.
struct TNodeData
{
    qint32 ID = 0;
    QString Caption;
};

// A category as the fill job hands it over: its record and the ID of the node it hangs under.
struct TreeFillNode
{
    qint32 parentId = 0;
    TNodeData data;
};

// The names of a category table and of its id, parent-id and caption columns; the owner
// column is always `uid`.
struct CategoryColumns
{
    QString table;
    QString idField;
    QString pidField;
    QString captionField;
};

// The statements on one category table. The names are put into SQL text, so only plain
// identifiers (a letter or "_", then letters, digits, "_") are accepted; every value is a
// bound parameter. An account reaches its own categories and the "guest" ones.
class CategoryStatements
{
public:
    // Throws StoreError when a name is not a plain identifier.
    explicit CategoryStatements(CategoryColumns columns);

    static bool IsPlainIdentifier(const QString& name);
    const CategoryColumns& columns() const { return m_columns; }

    // The categories in scope directly under `parentId`, in the order they were stored.
    QList<TNodeData> Children(Database& db, const QString& uid, qint32 parentId) const;
    // The categories in scope that are reachable from the root, depth first: a node's whole
    // subtree before its next sibling, siblings in the order they were stored. A row whose
    // ID is taken already (a loop in the table, a second row of an ID, an ID of 0) is left out.
    QList<TreeFillNode> ReadTree(Database& db, const QString& uid) const;
    // The largest ID in the whole table, whoever owns it; 0 for an empty table.
    qint64 LargestId(Database& db) const;
    // The ID of a new category, given the largest ID of the tree shown.
    qint64 NewId(Database& db, qint64 largestInTree) const;

    // Statement texts; their parameters in order.
    QString insertSql(const Database& db) const; // ID, PID, Caption, uid
    QString renameSql(const Database& db) const; // Caption, ID
    QString moveSql(const Database& db) const;   // PID, ID
    QString deleteSql(const Database& db) const; // ID

private:
    CategoryColumns m_columns;
};

// The fill job: reads the account's tree on a worker thread through a connection of its
// own and hands the nodes over in depth-first order, in batches, as queued signals. It never
// touches a widget. Asking it to stop (requestInterruption) ends it before its next batch.
class TTreeFill : public QThread
{
    Q_OBJECT

public:
    static constexpr int kBatchSize = 512;

    // `load` tags every signal, so the binder can tell the current load's nodes from those
    // of a load it has given up.
    TTreeFill(std::unique_ptr<Database> connection, CategoryStatements statements, QString uid, quint64 load,
              QObject* parent = nullptr);
    ~TTreeFill() override;

    quint64 load() const { return m_load; }

signals:
    void nodesRead(quint64 load, const QList<TreeFillNode>& nodes);
    // complete is false when reading failed or the job was stopped.
    void fillEnded(quint64 load, bool complete);

protected:
    void run() override;

private:
    std::unique_ptr<Database> m_connection;
    CategoryStatements m_statements;
    QString m_uid;
    quint64 m_load;
};
