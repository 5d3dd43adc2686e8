/*
 * Tests CategoryTreePanel, a widget that wraps a TTreeUtils binder with a context menu, hidden
 * labels, an in-place editor and drop handling. It runs over table tel, seeded with 客户(老客户) and
 * 供应商 for account acct. MessageBoxRecorder records each message box the panel shows and answers it
 * from a queue, so a test queues the answer before acting and checks the recorded texts
 * afterwards. Each test starts from a loaded tree; load waits for the panel's treeLoaded signal.
 */
#include "common/account_state.h"
#include "common/message_box.h"
#include "store/store_fixture.h"
#include "store_ui/category_tree_panel.h"
#include "store_ui/tree_utils.h"

#include <QAbstractItemView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>

using namespace Qt::StringLiterals;

// The shared category panel: its menu, question texts, hidden labels and drops.
class tst_CategoryTreePanel : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void menuItemsInOrder();
    void selectionFillsLabelsRightClickKeepsIt();
    void deleteAsksThenPageFirstThenNode_data();
    void deleteAsksThenPageFirstThenNode();
    void dropOfNodeMovesAndReloads();
    void dropOfPageRowsReportsTarget();
    void inPlaceEditRenames();

private:
    void load();
    QTreeWidgetItem* node(qint32 id) const { return m_panel->treeUtils().NodeById(id); }
    QString label(const QString& name) const { return m_panel->findChild<QLabel*>(name)->text(); }
    // Gives a point inside the item's row in viewport coordinates for simulated clicks. It needs
    // the panel shown and sized, as init does.
    QPoint centre(QTreeWidgetItem* item) const { return m_panel->treeView()->visualItemRect(item).center(); }

    std::unique_ptr<StoreFixture> m_store;
    std::unique_ptr<Database> m_db;
    std::unique_ptr<MessageBoxRecorder> m_boxes;
    AccountState m_account;
    std::unique_ptr<CategoryTreePanel> m_panel;
};

void tst_CategoryTreePanel::init()
{
    m_store = std::make_unique<StoreFixture>();
    m_db = m_store->connect();
    // The seed gives 客户 (ID 1) with child 老客户 (ID 2), and 供应商 (ID 3) at top level.
    m_db->exec(u"INSERT INTO tel (ID, PID, Caption, uid) VALUES (1, 0, '客户', 'acct'), (2, 1, '老客户', 'acct'), "
               u"(3, 0, '供应商', 'acct')"_s);
    m_boxes = std::make_unique<MessageBoxRecorder>();
    m_account = AccountState{};
    m_account.uid = u"acct"_s;
    m_panel =
        std::make_unique<CategoryTreePanel>(m_account, *m_db, u"tel"_s, u"您确认要移动到目录吗？"_s, u"右键操作"_s);
    m_panel->resize(240, 400);
    // Showing the panel gives items visible rectangles for the clicks and makes the isVisible
    // checks on the labels meaningful.
    m_panel->show();
    load();
}

void tst_CategoryTreePanel::cleanup()
{
    // The panel goes first because it holds the binder over the connection.
    m_panel.reset();
    m_boxes.reset();
    m_db.reset();
    m_store.reset();
}

void tst_CategoryTreePanel::load()
{
    QSignalSpy loaded(m_panel.get(), &CategoryTreePanel::treeLoaded);
    m_panel->LoadTree();
    QVERIFY(loaded.wait(5000));
}

void tst_CategoryTreePanel::menuItemsInOrder()
{
    QCOMPARE(m_panel->title(), u"组别(右击操作)"_s);
    // Added actions go after the built-in edit item and before the separator and 删除分类.
    m_panel->addMenuAction(u"导入数据"_s);
    QStringList texts;
    for (const QAction* action : m_panel->treeMenu()->actions())
        texts.append(action->isSeparator() ? u"-"_s : action->text());
    QCOMPARE(texts, (QStringList{u"添加分类"_s, u"添加子分类"_s, u"编辑分类"_s, u"导入数据"_s, u"-"_s, u"删除分类"_s}));
    // The four labels are filled on selection but never shown.
    for (const QString& name : {u"lblNodeCaption"_s, u"lblNodeIndex"_s, u"lblParentCaption"_s, u"lblParentIndex"_s})
        QVERIFY(!m_panel->findChild<QLabel*>(name)->isVisible());
    // The edit starts with this caption, and the add actions use whatever it holds.
    QCOMPARE(m_panel->findChild<QLineEdit*>(u"edtCaption"_s)->text(), u"未命名分类"_s);
    QVERIFY(!m_panel->treeView()->accessibleName().isEmpty());
}

void tst_CategoryTreePanel::selectionFillsLabelsRightClickKeepsIt()
{
    // With nothing selected, the current category is the root's 0.
    QCOMPARE(m_panel->currentCategoryId(), 0);
    QSignalSpy changed(m_panel.get(), &CategoryTreePanel::currentCategoryChanged);
    CategoryTreeView* view = m_panel->treeView();
    // A left click selects 老客户, emits currentCategoryChanged exactly once with 2, and fills the
    // labels with the node and its parent 客户.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, centre(node(2)));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toInt(), 2);
    QCOMPARE(label(u"lblNodeCaption"_s), u"老客户"_s);
    QCOMPARE(label(u"lblNodeIndex"_s), u"2"_s);
    QCOMPARE(label(u"lblParentCaption"_s), u"客户"_s);
    QCOMPARE(label(u"lblParentIndex"_s), u"1"_s);

    // A right click on another item leaves the selection on 2.
    QTest::mouseClick(view->viewport(), Qt::RightButton, {}, centre(node(3)));
    QCOMPARE(m_panel->treeUtils().SelectedID(), 2);

    // For the root, the node caption is 我的目录, the parent index is 0 and the current category is 0.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, centre(m_panel->treeUtils().RootNode()));
    QCOMPARE(label(u"lblNodeCaption"_s), u"我的目录"_s);
    QCOMPARE(label(u"lblParentIndex"_s), u"0"_s);
    QCOMPARE(m_panel->currentCategoryId(), 0);

    // "添加分类" and "添加子分类" take the edit's caption.
    m_panel->addChildCategory();
    QCOMPARE(m_db->scalar(u"SELECT Caption FROM tel WHERE ID = 4 AND PID = 0"_s).toString(), u"未命名分类"_s);
}

void tst_CategoryTreePanel::deleteAsksThenPageFirstThenNode_data()
{
    QTest::addColumn<int>("selected");
    QTest::addColumn<MessageBoxes::Answer>("answer");
    QTest::addColumn<bool>("abort");
    // signalled is the id expected in deleteCategoryConfirmed. rowsLeft is 1 when 客户 and 老客户 are
    // both deleted and only 供应商 remains.
    QTest::addColumn<int>("signalled"); // -1: none
    QTest::addColumn<int>("rowsLeft");
    QTest::newRow("yes") << 1 << MessageBoxes::Answer::Yes << false << 1 << 1;
    QTest::newRow("no") << 1 << MessageBoxes::Answer::No << false << -1 << 3;
    QTest::newRow("page failed") << 1 << MessageBoxes::Answer::Yes << true << 1 << 3;
    // For the root, the question is still asked and the signal carries 0, but nothing is deleted
    // and no further box is shown.
    QTest::newRow("root refused quietly") << 0 << MessageBoxes::Answer::Yes << false << 0 << 3;
}

void tst_CategoryTreePanel::deleteAsksThenPageFirstThenNode()
{
    QFETCH(int, selected);
    QFETCH(MessageBoxes::Answer, answer);
    QFETCH(bool, abort);
    QFETCH(int, signalled);
    QFETCH(int, rowsLeft);
    TTreeUtils& utils = m_panel->treeUtils();
    m_panel->treeView()->setCurrentItem(selected == 0 ? utils.RootNode() : node(selected));
    int rowsWhenSignalled = -1;
    int idSignalled = -1;
    // The handler notes the id and the row count at the moment of the signal. It can call
    // abortCategoryDelete, which keeps every row.
    connect(m_panel.get(), &CategoryTreePanel::deleteCategoryConfirmed, this, [&](qint32 id) {
        idSignalled = id;
        rowsWhenSignalled = m_db->scalar(u"SELECT COUNT(*) FROM tel"_s).toInt();
        if (abort)
            m_panel->abortCategoryDelete();
    });
    // The question is answered from the queue, so the answer has to be queued before
    // deleteCategory runs.
    m_boxes->queueAnswer(answer);
    m_panel->deleteCategory();

    const QString caption = selected == 0 ? u"我的目录"_s : u"客户"_s;
    QCOMPARE(m_boxes->texts(),
             QStringList{u"请注意！！将删除分类下全部内容。将不可恢复。您确认要删除\"%1\"吗?"_s.arg(caption)});
    QCOMPARE(m_boxes->entries().at(0).caption, u"提示"_s);
    QCOMPARE(m_boxes->entries().at(0).kind, MessageBoxes::Kind::Question);
    QCOMPARE(idSignalled, signalled);
    if (signalled >= 0)
        QCOMPARE(rowsWhenSignalled, 3); // the page's handler runs before the category goes
    QCOMPARE(m_db->scalar(u"SELECT COUNT(*) FROM tel"_s).toInt(), rowsLeft);
    // Node 1 survives exactly when no row was deleted.
    QCOMPARE(node(1) != nullptr, rowsLeft == 3);
    if (rowsLeft == 1) {
        // No neighbour takes the selection (the page's listing stays); new rows go under the root.
        QCOMPARE(m_panel->treeUtils().SelectedID(), -1);
        QCOMPARE(m_panel->currentCategoryId(), 0);
    }
}

void tst_CategoryTreePanel::dropOfNodeMovesAndReloads()
{
    m_panel->treeView()->setCurrentItem(node(3));
    QSignalSpy loaded(m_panel.get(), &CategoryTreePanel::treeLoaded);
    m_boxes->queueAnswer(MessageBoxes::Answer::No);
    // The second argument true marks a drop of the tree's own current item, here 供应商, onto 老客户.
    // The queued No refuses the first drop.
    m_panel->handleDrop(node(2), true);
    QCOMPARE(m_db->scalar(u"SELECT PID FROM tel WHERE ID = 3"_s).toInt(), 0);
    // With no answer queued, the second question ends in a move, as the PID check shows. A reload
    // then places the item under 2.
    m_panel->handleDrop(node(2), true);
    QCOMPARE(m_boxes->texts(), (QStringList{u"您确认要移动到目录吗？"_s, u"您确认要移动到目录吗？"_s}));
    QCOMPARE(m_db->scalar(u"SELECT PID FROM tel WHERE ID = 3"_s).toInt(), 2);
    QVERIFY(loaded.wait(5000));
    QCOMPARE(node(3)->parent(), node(2));
    // Onto its own child: refused, no reload.
    m_panel->treeView()->setCurrentItem(node(1));
    // Node 3 now sits under 2, which sits under 1, so moving 1 onto 3 would go into its own
    // subtree and is refused without a reload.
    m_panel->handleDrop(node(3), true);
    QCOMPARE(m_db->scalar(u"SELECT PID FROM tel WHERE ID = 1"_s).toInt(), 0);
    QVERIFY(!m_panel->treeUtils().isLoading());
}

void tst_CategoryTreePanel::dropOfPageRowsReportsTarget()
{
    QTableWidget grid(2, 1);
    m_panel->setExternalDragSource(&grid);
    CategoryTreeView* view = m_panel->treeView();
    // The registered grid, its viewport and the tree view itself are accepted as drag sources. Any
    // other widget, and null, are refused.
    QVERIFY(view->acceptsDragFrom(&grid));
    QVERIFY(view->acceptsDragFrom(grid.viewport()));
    QVERIFY(view->acceptsDragFrom(view));
    QTableWidget stranger(1, 1);
    QVERIFY(!view->acceptsDragFrom(&stranger));
    QVERIFY(!view->acceptsDragFrom(nullptr));

    QSignalSpy dropped(m_panel.get(), &CategoryTreePanel::externalDropConfirmed);
    m_boxes->queueAnswer(MessageBoxes::Answer::No);
    // false marks rows dragged from the page. Refusing the question emits nothing. The confirmed
    // drop onto the root reports target id 0 through externalDropConfirmed.
    m_panel->handleDrop(node(2), false);
    QCOMPARE(dropped.count(), 0);
    m_panel->handleDrop(m_panel->treeUtils().RootNode(), false);
    QCOMPARE(dropped.count(), 1);
    QCOMPARE(dropped.at(0).at(0).toInt(), 0);
    // No category row changed.
    QCOMPARE(m_db->scalar(u"SELECT group_concat(PID) FROM tel"_s).toString(), u"0,1,0"_s);
}

void tst_CategoryTreePanel::inPlaceEditRenames()
{
    CategoryTreeView* view = m_panel->treeView();
    view->setCurrentItem(node(2));
    // editCategory opens a QLineEdit inside the viewport, and Return commits it. QTRY_COMPARE
    // polls until the new caption is stored, then the item and its node data must match.
    m_panel->editCategory();
    auto* editor = view->viewport()->findChild<QLineEdit*>();
    QVERIFY(editor);
    editor->setText(u"VIP 客户"_s);
    QTest::keyClick(editor, Qt::Key_Return);
    QTRY_COMPARE(m_db->scalar(u"SELECT Caption FROM tel WHERE ID = 2"_s).toString(), u"VIP 客户"_s);
    QCOMPARE(node(2)->text(0), u"VIP 客户"_s);
    QCOMPARE(m_panel->treeUtils().GetNodeData(node(2)).Caption, u"VIP 客户"_s);
}

QTEST_MAIN(tst_CategoryTreePanel)
#include "tst_category_tree_panel.moc"
