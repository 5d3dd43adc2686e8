#pragma once

// The category panel that the contacts page and the phrase library share: the tree in the
// group box "组别(右击操作)" with its menu, in-place rename, drag and drop, and the hidden
// labels that hold the selected category and its parent.

#include <QGroupBox>
#include <QPointer>
#include <QTreeWidget>

#include <memory>

struct AccountState;
class Database;
class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class TTreeUtils;

// The tree view of a category panel. A right click opens the menu without changing the
// selection. Drops are accepted from the tree itself and from one other widget the page
// names (its grid); the view only reports them, the panel asks and acts.
class CategoryTreeView : public QTreeWidget
{
    Q_OBJECT

public:
    explicit CategoryTreeView(QWidget* parent = nullptr);

    void setExternalDragSource(QWidget* source) { m_externalSource = source; }
    QWidget* externalDragSource() const { return m_externalSource; }
    // Whether a drag started by `source` may be dropped here.
    bool acceptsDragFrom(const QObject* source) const;

signals:
    // After the drop has ended: a node or the page's rows were dropped on `target`.
    void nodeDropped(QTreeWidgetItem* target, bool fromTree);
    // In-place editing of `node` ended with `caption`; the view does not store it itself.
    void renameRequested(QTreeWidgetItem* node, const QString& caption);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QPointer<QWidget> m_externalSource;
};

class CategoryTreePanel : public QGroupBox
{
    Q_OBJECT

public:
    // `table`: "tel" or "mb" (columns ID, PID, Caption, uid); `moveQuestion`: asked before a
    // drop is carried out; `hint`: the group box's tool tip.
    CategoryTreePanel(const AccountState& account, Database& db, const QString& table, const QString& moveQuestion,
                      const QString& hint, QWidget* parent = nullptr);
    ~CategoryTreePanel() override;

    TTreeUtils& treeUtils() const { return *m_utils; }
    CategoryTreeView* treeView() const { return m_view; }
    QMenu* treeMenu() const { return m_menu; }
    // Adds a page's own item to the tree menu, after "编辑分类" and before the separator.
    QAction* addMenuAction(const QString& text);
    // Lets drags from the page's grid be dropped on a node (see externalDropConfirmed).
    void setExternalDragSource(QWidget* source);

    // Starts loading the tree (the page's first showing).
    void LoadTree();
    // The current category: the id in lblNodeIndex ("0" until a node is selected).
    qint32 currentCategoryId() const;
    QString currentCategoryCaption() const;

    // The menu's actions, for the menu and for tests.
    void addCategory();
    void addChildCategory();
    void editCategory();
    void deleteCategory();
    // A drop on `target` after the drag ended: asks the move question; on Yes moves the
    // selected node and reloads (from the tree), or emits externalDropConfirmed.
    void handleDrop(QTreeWidgetItem* target, bool fromTree);

    // Called from a deleteCategoryConfirmed handler whose own deletes failed: the category
    // is then kept.
    void abortCategoryDelete() { m_deleteAborted = true; }

signals:
    // A node was selected; the hidden labels hold it and its parent.
    void currentCategoryChanged(qint32 id);
    // "删除分类" was confirmed for category `id`: the page deletes its rows filed under it
    // (and lists again) in its handler; the node is deleted right after, unless the handler
    // called abortCategoryDelete().
    void deleteCategoryConfirmed(qint32 id);
    // The page's rows were dropped on category `targetId` and the move question was answered Yes.
    void externalDropConfirmed(qint32 targetId);
    // A load of the tree has finished.
    void treeLoaded();

private:
    void handleSelectionChanged();

    std::unique_ptr<TTreeUtils> m_utils;
    QString m_moveQuestion;
    bool m_deleteAborted = false;
    CategoryTreeView* m_view = nullptr;
    QMenu* m_menu = nullptr;
    QAction* m_separator = nullptr;
    QLabel* lblNodeCaption = nullptr;
    QLabel* lblNodeIndex = nullptr;
    QLabel* lblParentCaption = nullptr;
    QLabel* lblParentIndex = nullptr;
    QLineEdit* edtCaption = nullptr;
};
