/*
 * CategoryTreeView lets drags in only from itself and one external widget, accepts each as a copy,
 * and reports the drop later through a queued nodeDropped; an in-place edit becomes a
 * renameRequested. CategoryTreePanel builds a TTreeUtils over the view that loads and changes the
 * category rows, copies the selected node and its parent into hidden labels the page reads, and
 * runs the context menu's add, add child, edit and delete. A drop passes the move question first,
 * then either moves the selected node and reloads or hands the target id to the page through
 * externalDropConfirmed.
 */
#include "store_ui/category_tree_panel.h"

#include "common/error.h"
#include "common/message_box.h"
#include "common/page_controls.h"
#include "store_ui/tree_utils.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

const QString kNewCaption = u"未命名分类"_s;
const QString kRootCaption = u"我的目录"_s;

// Ends an in-place edit by asking for a rename instead of writing the item: the text
// changes only when the category's row was stored.
class RenameDelegate : public QStyledItemDelegate
{
public:
    explicit RenameDelegate(CategoryTreeView* view) : QStyledItemDelegate(view), m_view(view) {}

    void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override
    {
        auto* line = qobject_cast<QLineEdit*>(editor);
        QTreeWidgetItem* item = m_view->itemFromIndex(index);
        // Another editor type, or an index with no item, ends the edit with nothing emitted and
        // the caption unchanged.
        if (line && item)
            emit m_view->renameRequested(item, line->text());
    }

private:
    CategoryTreeView* m_view;
};

// The label gets the same object name and accessible name, so it can be found by either.
QLabel* hiddenLabel(const QString& name, const QString& text)
{
    auto* label = new QLabel(text);
    label->setObjectName(name);
    label->setAccessibleName(name);
    return label;
}

} // namespace

CategoryTreeView::CategoryTreeView(QWidget* parent) : QTreeWidget(parent)
{
    setHeaderHidden(true);
    setColumnCount(1);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // Editing starts only from editCategory through editItem.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    // With copy as the action, the view never removes the dragged item after the drop.
    setDefaultDropAction(Qt::CopyAction);
    setContextMenuPolicy(Qt::CustomContextMenu);
    setItemDelegate(new RenameDelegate(this));
}

bool CategoryTreeView::acceptsDragFrom(const QObject* source) const
{
    // A null source is a drag from another application.
    if (!source)
        return false;
    if (source == this || source == viewport())
        return true;
    // The QPointer turns null when the external widget is destroyed, and then only the tree's own
    // drags count; children of the external widget count as the widget.
    return m_externalSource &&
           (source == m_externalSource || m_externalSource->isAncestorOf(qobject_cast<const QWidget*>(source)));
}

void CategoryTreeView::mousePressEvent(QMouseEvent* event)
{
    // The menu acts on the selected node; a right click must not select another.
    if (event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    QTreeWidget::mousePressEvent(event);
}

void CategoryTreeView::dragEnterEvent(QDragEnterEvent* event)
{
    if (!acceptsDragFrom(event->source())) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void CategoryTreeView::dragMoveEvent(QDragMoveEvent* event)
{
    // An item must be under the cursor, so empty space shows no drop; dragEnterEvent accepts
    // anywhere so move events keep coming.
    if (!acceptsDragFrom(event->source()) || !itemAt(event->position().toPoint())) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void CategoryTreeView::dropEvent(QDropEvent* event)
{
    QTreeWidgetItem* target = itemAt(event->position().toPoint());
    if (!target || !acceptsDragFrom(event->source())) {
        event->ignore();
        return;
    }
    // Tells the panel whether to move the selected node or hand the page's rows over.
    const bool fromTree = event->source() == this || event->source() == viewport();
    // A copy as far as the view is concerned, so it never removes the dragged item itself;
    // the question comes once the drag has ended.
    event->setDropAction(Qt::CopyAction);
    event->accept();
    // Saved so the queued call can tell when its index now holds another node.
    const qint32 targetId = target->data(0, TTreeUtils::kIdRole).toInt();
    QMetaObject::invokeMethod(
        this,
        [this, targetId, fromTree, target = QPersistentModelIndex(indexFromItem(target))] {
            // A reload before this runs makes the persistent index invalid and itemFromIndex
            // return null; the id check skips a different node now at that index.
            QTreeWidgetItem* item = itemFromIndex(target);
            if (item && item->data(0, TTreeUtils::kIdRole).toInt() == targetId)
                emit nodeDropped(item, fromTree);
        },
        Qt::QueuedConnection);
}

CategoryTreePanel::CategoryTreePanel(const AccountState& account, Database& db, const QString& table,
                                     const QString& moveQuestion, const QString& hint, QWidget* parent)
    : QGroupBox(u"组别(右击操作)"_s, parent), m_moveQuestion(moveQuestion)
{
    setObjectName(u"categoryPanel"_s);
    setToolTip(hint);
    m_view = new CategoryTreeView;
    m_view->setObjectName(u"tv1"_s);
    m_view->setAccessibleName(u"组别"_s);
    m_view->setToolTip(hint);
    // TTreeUtils owns loading and changing the table's rows through the columns ID, PID and
    // Caption, with kRootCaption as the root's caption.
    m_utils = std::make_unique<TTreeUtils>(m_view, db, account, table, u"ID"_s, u"PID"_s, u"Caption"_s, kRootCaption);

    // The selected category and its parent, kept where the page reads them; never shown.
    auto* hidden = new QWidget;
    hidden->setObjectName(u"hiddenPanel"_s);
    // Start values: the root's caption and "0", so currentCategoryId() is 0 until a node is
    // selected.
    lblNodeCaption = hiddenLabel(u"lblNodeCaption"_s, kRootCaption);
    lblNodeIndex = hiddenLabel(u"lblNodeIndex"_s, u"0"_s);
    lblParentCaption = hiddenLabel(u"lblParentCaption"_s, kRootCaption);
    lblParentIndex = hiddenLabel(u"lblParentIndex"_s, u"0"_s);
    // The caption that both add actions read; it stays kNewCaption unless something sets it.
    edtCaption = new QLineEdit(kNewCaption);
    edtCaption->setObjectName(u"edtCaption"_s);
    edtCaption->setAccessibleName(u"分类名称"_s);
    auto* hiddenLayout = new QHBoxLayout(hidden);
    for (QWidget* w : {static_cast<QWidget*>(lblNodeCaption), static_cast<QWidget*>(lblNodeIndex),
                       static_cast<QWidget*>(lblParentCaption), static_cast<QWidget*>(lblParentIndex),
                       static_cast<QWidget*>(edtCaption)})
        hiddenLayout->addWidget(w);
    hidden->hide();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(m_view);
    layout->addWidget(hidden);

    m_menu = new QMenu(this);
    m_menu->setObjectName(u"treeMenu"_s);
    connect(m_menu->addAction(u"添加分类"_s), &QAction::triggered, this, &CategoryTreePanel::addCategory);
    connect(m_menu->addAction(u"添加子分类"_s), &QAction::triggered, this, &CategoryTreePanel::addChildCategory);
    connect(m_menu->addAction(u"编辑分类"_s), &QAction::triggered, this, &CategoryTreePanel::editCategory);
    // Kept so addMenuAction can put page items between "编辑分类" and "删除分类".
    m_separator = m_menu->addSeparator();
    connect(m_menu->addAction(u"删除分类"_s), &QAction::triggered, this, &CategoryTreePanel::deleteCategory);

    OpenContextMenuFromKeyboard(m_view);
    connect(m_view, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { m_menu->popup(m_view->viewport()->mapToGlobal(pos)); });
    connect(m_view, &QTreeWidget::itemSelectionChanged, this, &CategoryTreePanel::handleSelectionChanged);
    connect(m_view, &CategoryTreeView::renameRequested, this,
            [this](QTreeWidgetItem* node, const QString& caption) { m_utils->RenameNode(caption, node); });
    connect(m_view, &CategoryTreeView::nodeDropped, this, &CategoryTreePanel::handleDrop);
    connect(m_utils.get(), &TTreeUtils::loadFinished, this, &CategoryTreePanel::treeLoaded);
}

CategoryTreePanel::~CategoryTreePanel() = default;

QAction* CategoryTreePanel::addMenuAction(const QString& text)
{
    auto* action = new QAction(text, m_menu);
    // Parented to the menu, so it lives as long as the menu does.
    m_menu->insertAction(m_separator, action);
    return action;
}

void CategoryTreePanel::setExternalDragSource(QWidget* source)
{
    m_view->setExternalDragSource(source);
}

void CategoryTreePanel::LoadTree()
{
    m_utils->LoadTree();
}

qint32 CategoryTreePanel::currentCategoryId() const
{
    // Example: label "17" gives 17; text that is no number gives 0.
    return lblNodeIndex->text().toInt();
}

QString CategoryTreePanel::currentCategoryCaption() const
{
    return lblNodeCaption->text();
}

void CategoryTreePanel::handleSelectionChanged()
{
    QTreeWidgetItem* node = m_utils->SelectedNode();
    // A reload empties the tree: the page keeps its current category until a node is chosen.
    if (!node)
        return;
    const TNodeData parent = m_utils->GetNodeData(node->parent());
    lblNodeCaption->setText(m_utils->SelectedCaption());
    lblNodeIndex->setText(QString::number(m_utils->SelectedID()));
    lblParentCaption->setText(parent.Caption);
    lblParentIndex->setText(QString::number(parent.ID));
    // Emitted after the labels are set, so a handler reading them sees the new node.
    emit currentCategoryChanged(m_utils->SelectedID());
}

void CategoryTreePanel::addCategory()
{
    m_utils->AddNode(edtCaption->text());
}

void CategoryTreePanel::addChildCategory()
{
    m_utils->AddChildNode(edtCaption->text());
}

void CategoryTreePanel::editCategory()
{
    // editItem opens the editor despite NoEditTriggers; the delegate turns its result into
    // renameRequested.
    if (QTreeWidgetItem* node = m_utils->SelectedNode())
        m_view->editItem(node, 0);
}

void CategoryTreePanel::deleteCategory()
{
    QTreeWidgetItem* node = m_utils->SelectedNode();
    // Nothing selected: there is no category the question could name.
    if (!node)
        return;
    const TNodeData data = m_utils->GetNodeData(node);
    const QString question =
        u"请注意！！将删除分类下全部内容。将不可恢复。您确认要删除"_s + u'"' + data.Caption + u'"' + u"吗?"_s;
    if (MessageBoxes::AskQuestion(this, question, u"提示"_s, MessageBoxes::Buttons::YesNo) != MessageBoxes::Answer::Yes)
        return;
    // Reset before emitting: a handler connected directly runs before emit returns and may call
    // abortCategoryDelete().
    m_deleteAborted = false;
    emit deleteCategoryConfirmed(data.ID);
    if (m_deleteAborted)
        return;
    try {
        // The node may have gone while the page worked (a reload); only a node still in the tree is deleted.
        if ((m_utils->IsRoot(node) || m_utils->NodeById(data.ID) == node) && m_utils->DeleteNode(node)) {
            // Nothing is selected now; new rows go under the root, not under the deleted category.
            const TNodeData root = m_utils->GetNodeData();
            for (QLabel* caption : {lblNodeCaption, lblParentCaption})
                caption->setText(root.Caption);
            for (QLabel* index : {lblNodeIndex, lblParentIndex})
                index->setText(QString::number(root.ID));
        }
    } catch (const QuilloError&) {
        // The root is refused; the page shows nothing.
    }
}

void CategoryTreePanel::handleDrop(QTreeWidgetItem* target, bool fromTree)
{
    if (!target)
        return;
    QTreeWidgetItem* selected = m_utils->SelectedNode();
    // A drag from the tree moves the selected node; with single selection and nothing selected
    // there is nothing to move.
    if (fromTree && !selected)
        return;
    // Read before the question, whose box runs an event loop while it waits.
    const qint32 targetId = m_utils->GetNodeData(target).ID;
    if (MessageBoxes::AskQuestion(this, m_moveQuestion, u"提示"_s, MessageBoxes::Buttons::YesNo) !=
        MessageBoxes::Answer::Yes)
        return;
    if (!fromTree) {
        emit externalDropConfirmed(targetId);
        return;
    }
    // Reloads only when the move was stored.
    if (m_utils->MoveNode(targetId, selected))
        m_utils->LoadTree();
}
