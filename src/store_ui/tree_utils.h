#pragma once

// TTreeUtils: binds one tree view to one category table (contacts: `tel`, phrases: `mb`).

#include "store/category_tree.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariant>

struct AccountState;
class Database;
class QTreeWidget;
class QTreeWidgetItem;

class TTreeUtils : public QObject
{
    Q_OBJECT

public:
    static constexpr int kIdRole = Qt::UserRole;
    static constexpr int kCaptionRole = Qt::UserRole + 1;

    // Keeps the inputs and loads nothing. Throws StoreError when a table or column name is
    // not a plain identifier. The account is read at each call (its id trimmed).
    TTreeUtils(QTreeWidget* tree, Database& db, const AccountState& account, const QString& tableName,
               const QString& idField, const QString& pidField, const QString& captionField, const QString& rootCaption,
               QObject* parent = nullptr);
    ~TTreeUtils() override;

    // Clears the tree, shows the root and starts a fill job; returns at once. A load asked
    // for while another runs replaces it: only the latest one's nodes reach the tree.
    void LoadTree();
    bool isLoading() const { return m_loading; }

    // Adds a category beside `node` (under the root when `node` is the root), or as the
    // last child of `node`. No node: the selected one, else the root. False only when an
    // unexpected error interrupts; a refused insert adds no node and leaves its text in
    // LastMessage.
    bool AddNode(const QString& caption, QTreeWidgetItem* node = nullptr);
    bool AddChildNode(const QString& caption, QTreeWidgetItem* node = nullptr);
    // Stores the caption; on success the node shows it. The root has no row: only its text changes.
    bool RenameNode(const QString& caption, QTreeWidgetItem* node);
    // Re-parents the category in the table; the tree itself changes at the reload the caller
    // does after true. False for the root, for the node's own parent, itself or any node of
    // its subtree.
    bool MoveNode(qint32 newParentId, QTreeWidgetItem* node);
    // Deletes the category's rows in scope, deepest first, then its own; on success removes
    // the node with its subtree. Throws QuilloError "禁止删除根节目录！" for the root (or none).
    bool DeleteNode(QTreeWidgetItem* node);

    qint32 SelectedID() const;       // -1 when nothing is selected
    QString SelectedCaption() const; // empty when nothing is selected
    QTreeWidgetItem* SelectedNode() const;
    // A copy of the node's record; the root's for none.
    TNodeData GetNodeData(const QTreeWidgetItem* node = nullptr) const;

    bool ExecStatement(const QString& sql, const QVariantList& params = {});
    const QString& LastMessage() const { return m_lastMessage; }
    // Largest ID over the nodes of the tree; 0 with the root alone.
    qint32 MaxID() const;

    QTreeWidgetItem* RootNode() const { return m_root; }
    QTreeWidgetItem* NodeById(qint32 id) const { return m_nodes.value(id); }
    bool IsRoot(const QTreeWidgetItem* node) const { return node && node == m_root; }
    QTreeWidget* tree() const { return m_tree; }

signals:
    // The current load has handed over all its nodes (or stopped on a failing read); the
    // tree is expanded.
    void loadFinished();

private:
    QString accountId() const;
    QTreeWidgetItem* resolve(QTreeWidgetItem* node) const;
    QTreeWidgetItem* makeNode(const TNodeData& data) const;
    bool addCategory(const QString& caption, QTreeWidgetItem* node, bool asChild);
    bool deleteSubtree(qint32 id, QSet<qint32>& visited);
    bool deleteRow(qint32 id);
    void forgetSubtree(QTreeWidgetItem* node);
    void handleNodesRead(quint64 load, const QList<TreeFillNode>& nodes);
    void handleFillEnded(quint64 load, bool complete);

    QTreeWidget* m_tree;
    Database& m_db;
    const AccountState& m_account;
    CategoryStatements m_statements;
    QString m_rootCaption;
    QString m_lastMessage;
    QTreeWidgetItem* m_root = nullptr;
    QHash<qint32, QTreeWidgetItem*> m_nodes; // categories only
    quint64 m_load = 0;
    bool m_loading = false;
    QList<QPointer<TTreeFill>> m_jobs;
};
