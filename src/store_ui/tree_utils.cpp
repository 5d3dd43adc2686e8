/*
 * Mirrors a category table into a QTreeWidget and writes category edits back to that table.
 * LoadTree resets the view to a root item with ID 0 and starts a TTreeFill job on m_db.sibling().
 * The job's batches arrive in handleNodesRead, which hangs each node under a parent already known
 * by ID, and handleFillEnded expands the tree and emits loadFinished. m_nodes maps each category
 * ID to its item and is read by MaxID, NodeById and the duplicate check, so every item added or
 * removed also updates it. Add, rename, move and delete run SQL built by m_statements on m_db, and
 * the view changes only after the statement succeeds.
 */
#include "store_ui/tree_utils.h"

#include "common/account_state.h"
#include "common/error.h"
#include "common/text.h"
#include "store/database.h"

#include <QApplication>
#include <QIcon>
#include <QSet>
#include <QStyle>
#include <QTreeWidget>

#include <limits>

using namespace Qt::StringLiterals;

namespace {

// Looked up from the current style on each call, unlike categoryIcon, which is built once.
QIcon rootIcon()
{
    return QApplication::style()->standardIcon(QStyle::SP_DirHomeIcon);
}

// Closed folder normally, open folder while selected.
QIcon categoryIcon()
{
    // Built on first use and kept for the program's life, so a QApplication must exist before the
    // first category node is made. The closed folder goes in Normal mode and the open one in
    // Selected mode, at both 16 and 32 pixels.
    static const QIcon icon = [] {
        QStyle* style = QApplication::style();
        QIcon combined;
        for (const QSize& size : {QSize(16, 16), QSize(32, 32)}) {
            combined.addPixmap(style->standardIcon(QStyle::SP_DirClosedIcon).pixmap(size), QIcon::Normal);
            combined.addPixmap(style->standardIcon(QStyle::SP_DirOpenIcon).pixmap(size), QIcon::Selected);
        }
        return combined;
    }();
    return icon;
}

} // namespace

// The database and account are held by reference, so both must outlive this object; the tree is
// not owned or deleted here.
TTreeUtils::TTreeUtils(QTreeWidget* tree, Database& db, const AccountState& account, const QString& tableName,
                       const QString& idField, const QString& pidField, const QString& captionField,
                       const QString& rootCaption, QObject* parent)
    : QObject(parent), m_tree(tree), m_db(db), m_account(account),
      m_statements(CategoryColumns{tableName, idField, pidField, captionField}), m_rootCaption(rootCaption)
{
}

TTreeUtils::~TTreeUtils()
{
    // A job still reading is stopped and waited for; its signals die with it.
    for (const QPointer<TTreeFill>& job : std::as_const(m_jobs)) {
        // A finished job has already deleted itself through deleteLater, and its QPointer then
        // reads null, so only live jobs are deleted.
        if (job) {
            job->disconnect(this);
            delete job.data();
        }
    }
}

QString TTreeUtils::accountId() const
{
    return Trim(m_account.uid);
}

void TTreeUtils::LoadTree()
{
    // Each load gets a new number, which its job carries. Batch and end signals are checked
    // against m_load, so an older job still running is ignored: after two calls m_load is 2, and a
    // batch tagged 1 returns early.
    ++m_load;
    // Older jobs are only asked to stop, not waited for. removeAll drops the pointers that their
    // deleteLater has already nulled.
    for (const QPointer<TTreeFill>& job : std::as_const(m_jobs)) {
        if (job)
            job->requestInterruption();
    }
    m_jobs.removeAll(nullptr);

    m_tree->clear();
    // Emptied together with the view, because clear() has just deleted every item this hash
    // pointed to.
    m_nodes.clear();
    m_root = new QTreeWidgetItem(QStringList{m_rootCaption});
    // ID 0 marks the root: fill rows with parent ID 0 hang under it, and addCategory stores 0 as
    // the parent ID of top-level categories.
    m_root->setData(0, kIdRole, 0);
    m_root->setData(0, kCaptionRole, m_rootCaption);
    m_root->setIcon(0, rootIcon());
    // Unlike categories, the root is not drag-enabled, so it can take drops but can't be dragged.
    m_root->setFlags(m_root->flags() | Qt::ItemIsEditable | Qt::ItemIsDropEnabled);
    m_tree->addTopLevelItem(m_root);
    m_loading = true;

    auto* job = new TTreeFill(m_db.sibling(), m_statements, accountId(), m_load);
    job->setParent(this);
    connect(job, &TTreeFill::nodesRead, this, &TTreeUtils::handleNodesRead);
    connect(job, &TTreeFill::fillEnded, this, &TTreeUtils::handleFillEnded);
    // The job deletes itself when its thread finishes, and m_jobs holds QPointers, so the list
    // sees a null entry rather than a dangling pointer.
    connect(job, &QThread::finished, job, &QObject::deleteLater);
    m_jobs.append(job);
    job->start();
}

QTreeWidgetItem* TTreeUtils::makeNode(const TNodeData& data) const
{
    // The caption is kept both as display text and under kCaptionRole, which GetNodeData and
    // SelectedCaption read.
    auto* item = new QTreeWidgetItem(QStringList{data.Caption});
    item->setData(0, kIdRole, data.ID);
    item->setData(0, kCaptionRole, data.Caption);
    item->setIcon(0, categoryIcon());
    item->setFlags(item->flags() | Qt::ItemIsEditable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled);
    return item;
}

void TTreeUtils::handleNodesRead(quint64 load, const QList<TreeFillNode>& nodes)
{
    // Batches from a replaced load, or any that arrive while no root exists, are dropped.
    if (load != m_load || !m_root)
        return;
    // New subtrees are built apart from the view and hung in at the end, so a batch costs
    // one view update per subtree instead of one per node.
    QList<QPair<QTreeWidgetItem*, QTreeWidgetItem*>> attach;
    for (const TreeFillNode& node : nodes) {
        // A node whose parent has not arrived yet, or whose ID is already present, is skipped for
        // good, so parents must come before their children. Example: (5 under 0) and (7 under 5)
        // attach, while (9 under 8) with 8 unknown is dropped.
        QTreeWidgetItem* parent = node.parentId == 0 ? m_root : m_nodes.value(node.parentId);
        if (!parent || m_nodes.contains(node.data.ID))
            continue;
        QTreeWidgetItem* item = makeNode(node.data);
        m_nodes.insert(node.data.ID, item);
        // A parent already in the view gets its child in the second pass. A parent built earlier
        // in this batch is still detached, so the child goes into it directly and appears when
        // that parent is attached.
        if (parent->treeWidget())
            attach.append(qMakePair(parent, item));
        else
            parent->addChild(item);
    }
    for (const auto& [parent, item] : std::as_const(attach))
        parent->addChild(item);
}

void TTreeUtils::handleFillEnded(quint64 load, bool complete)
{
    // A fill that stopped on a failed read ends the load the same way, and the nodes received so
    // far stay.
    Q_UNUSED(complete);
    if (load != m_load)
        return;
    m_loading = false;
    m_tree->expandAll();
    emit loadFinished();
}

QTreeWidgetItem* TTreeUtils::SelectedNode() const
{
    // With several items selected, the first in selectedItems order is taken.
    const QList<QTreeWidgetItem*> selected = m_tree->selectedItems();
    return selected.isEmpty() ? nullptr : selected.first();
}

// Falls back from the given node to the selection, then to the root; null only before the first
// LoadTree.
QTreeWidgetItem* TTreeUtils::resolve(QTreeWidgetItem* node) const
{
    if (node)
        return node;
    if (QTreeWidgetItem* selected = SelectedNode())
        return selected;
    return m_root;
}

qint32 TTreeUtils::SelectedID() const
{
    const QTreeWidgetItem* node = SelectedNode();
    // The root yields 0, so 0 means the root and -1 means no selection.
    return node ? node->data(0, kIdRole).toInt() : -1;
}

QString TTreeUtils::SelectedCaption() const
{
    const QTreeWidgetItem* node = SelectedNode();
    return node ? node->data(0, kCaptionRole).toString() : QString();
}

TNodeData TTreeUtils::GetNodeData(const QTreeWidgetItem* node) const
{
    if (!node)
        node = m_root;
    // Before any load there is no root item, and a record with ID 0 and the root caption stands
    // in.
    if (!node)
        return {0, m_rootCaption};
    return {node->data(0, kIdRole).toInt(), node->data(0, kCaptionRole).toString()};
}

qint32 TTreeUtils::MaxID() const
{
    // Only m_nodes is scanned, so the root is never counted; the cost is linear in the number of
    // categories.
    qint32 largest = 0;
    for (auto it = m_nodes.cbegin(); it != m_nodes.cend(); ++it)
        largest = qMax(largest, it.key());
    return largest;
}

bool TTreeUtils::ExecStatement(const QString& sql, const QVariantList& params)
{
    // Set before running, so after true LastMessage holds this text and after false the error's
    // text. Only QuilloError is caught; other exceptions reach the caller.
    m_lastMessage = u"执行成功！"_s;
    try {
        m_db.exec(sql, params);
    } catch (const QuilloError& error) {
        m_lastMessage = error.message();
        return false;
    }
    return true;
}

bool TTreeUtils::AddNode(const QString& caption, QTreeWidgetItem* node)
{
    return addCategory(caption, node, false);
}

bool TTreeUtils::AddChildNode(const QString& caption, QTreeWidgetItem* node)
{
    return addCategory(caption, node, true);
}

bool TTreeUtils::addCategory(const QString& caption, QTreeWidgetItem* node, bool asChild)
{
    try {
        node = resolve(node);
        if (!node)
            return false; // no tree loaded yet
        // The tree's largest ID is passed in, and the result is 64-bit so that an ID past the
        // qint32 range is caught before the cast below.
        const qint64 id = m_statements.NewId(m_db, MaxID());
        if (id > std::numeric_limits<qint32>::max()) {
            m_lastMessage = u"分类编号已用完！"_s;
            return true;
        }
        const TNodeData data{qint32(id), caption};
        // A sibling add goes under node's parent, but under node itself for a child add or when
        // node is the root. A top-level category has no parent item, hence the m_root fallback.
        QTreeWidgetItem* parent = asChild || IsRoot(node) ? node : node->parent();
        if (!parent)
            parent = m_root;
        const qint32 parentId = GetNodeData(parent).ID;
        // The row is inserted before any item is made, so a refused insert leaves the tree
        // unchanged.
        if (!ExecStatement(m_statements.insertSql(m_db), {data.ID, parentId, caption, accountId()}))
            return true;
        QTreeWidgetItem* item = makeNode(data);
        m_nodes.insert(data.ID, item);
        parent->addChild(item);
        parent->setExpanded(true);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool TTreeUtils::RenameNode(const QString& caption, QTreeWidgetItem* node)
{
    if (!node)
        return false;
    const TNodeData data = GetNodeData(node);
    // The node's caption and text change only after the update succeeds, so on false it keeps its
    // old caption.
    if (!ExecStatement(m_statements.renameSql(m_db), {caption, data.ID}))
        return false;
    node->setData(0, kCaptionRole, caption);
    node->setText(0, caption);
    return true;
}

bool TTreeUtils::MoveNode(qint32 newParentId, QTreeWidgetItem* node)
{
    if (!node || IsRoot(node))
        return false;
    // Moving to the current parent is refused; a top-level node's parent() is null, which
    // GetNodeData maps to the root's ID 0.
    if (newParentId == GetNodeData(node->parent()).ID)
        return false;
    // Walks the node's whole subtree, the node included, because a target inside it would make the
    // category its own ancestor. Example: moving 5 under its grandchild 12 meets 12 and returns
    // false.
    QList<const QTreeWidgetItem*> pending{node};
    while (!pending.isEmpty()) {
        const QTreeWidgetItem* current = pending.takeLast();
        if (current->data(0, kIdRole).toInt() == newParentId)
            return false;
        for (int i = 0; i < current->childCount(); ++i)
            pending.append(current->child(i));
    }
    return ExecStatement(m_statements.moveSql(m_db), {newParentId, GetNodeData(node).ID});
}

bool TTreeUtils::DeleteNode(QTreeWidgetItem* node)
{
    // A null node is refused like the root, by throwing rather than by returning false.
    if (!node || IsRoot(node))
        throw QuilloError(u"禁止删除根节目录！"_s);
    QSet<qint32> visited;
    if (!deleteSubtree(GetNodeData(node).ID, visited))
        return false;
    // No other node becomes selected in its place: what the page listed stays listed.
    for (QTreeWidgetItem* current = m_tree->currentItem(); current; current = current->parent()) {
        if (current == node) {
            m_tree->clearSelection();
            m_tree->setCurrentItem(nullptr);
            break;
        }
    }
    // IDs are removed before delete frees the item and its children, so NodeById and MaxID never
    // read freed items.
    forgetSubtree(node);
    delete node;
    return true;
}

bool TTreeUtils::deleteSubtree(qint32 id, QSet<qint32>& visited)
{
    // A loop among the rows (a row filed under itself or its own descendant) ends here
    // instead of running forever.
    if (visited.contains(id))
        return true;
    visited.insert(id);
    try {
        // Children come from the table, one level per query, so rows that never reached the view
        // are deleted too.
        const QList<TNodeData> children = m_statements.Children(m_db, accountId(), id);
        for (const TNodeData& child : children)
            deleteSubtree(child.ID, visited);
    } catch (const std::exception&) {
        // Failures below the node are not reported; its own row decides.
    }
    // Depth-first: a node's own row goes only after every row below it.
    return deleteRow(id);
}

bool TTreeUtils::deleteRow(qint32 id)
{
    // Its outcome is kept apart: a delete leaves LastMessage as it was.
    try {
        m_db.exec(m_statements.deleteSql(m_db), {id});
        return true;
    } catch (const std::exception&) {
        // Any std::exception counts as failure, not only QuilloError as in ExecStatement.
        return false;
    }
}

void TTreeUtils::forgetSubtree(QTreeWidgetItem* node)
{
    // Removes every ID in the subtree; the caller frees the items.
    m_nodes.remove(node->data(0, kIdRole).toInt());
    for (int i = 0; i < node->childCount(); ++i)
        forgetSubtree(node->child(i));
}
