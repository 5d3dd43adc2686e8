/*
 * Drives the category tree binder TTreeUtils over a fresh StoreFixture database for each test.
 * init builds the store, a connection, an account and a QTreeWidget, and hands them to a binder
 * for table mb with columns ID, PID and Caption and the root caption 我的目录; cleanup removes them in
 * reverse order. Tests seed rows with insert, wait for the asynchronous LoadTree through load,
 * then compare the widget through shape's caption(children) text and the stored rows through row.
 * The cases cover where adds land, which accounts' rows a load shows, id assignment, refused moves
 * and deletes, renames, overlapping loads, name checks and two connections adding at once.
 */
#include "common/account_state.h"
#include "common/error.h"
#include "store/category_tree.h"
#include "store/store_fixture.h"
#include "store_ui/tree_utils.h"

#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

using namespace Qt::StringLiterals;

// The category tree binder over a temporary database (table `mb`).
class tst_CategoryTree : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void emptyTableThenFirstCategories();
    void addPlacesBesideOrUnder_data();
    void addPlacesBesideOrUnder();
    void loadShowsOwnAndGuestReachableOnce();
    void newIdSkipsOtherAccountsIds();
    void moveRefusals_data();
    void moveRefusals();
    void deleteSubtreeDeepestFirstInScope();
    void deleteRootRefused();
    void renameStoresExactTextAndRootOnlyShows();
    void loadsRequestedTogetherShowTableOnce();
    void namesMustBePlainIdentifiers();
    void twoDesksAddingAtOnceBothSucceed();

private:
    void insert(qint32 id, qint32 pid, const QString& caption, const QString& uid = u"acct"_s);
    void load();
    // The tree as text: caption(children,...) depth first.
    QString shape(const QTreeWidgetItem* node = nullptr) const;
    QTreeWidgetItem* node(qint32 id) const { return m_utils->NodeById(id); }
    QVariantList row(qint32 id) const;

    std::unique_ptr<StoreFixture> m_store;
    std::unique_ptr<Database> m_db;
    AccountState m_account;
    std::unique_ptr<QTreeWidget> m_tree;
    std::unique_ptr<TTreeUtils> m_utils;
};

void tst_CategoryTree::init()
{
    m_store = std::make_unique<StoreFixture>();
    m_db = m_store->connect();
    m_account = AccountState{};
    // The spaces are deliberate. Rows stored with uid "acct" are still shown, and AddNode stores
    // "acct", so the binder matches and writes the trimmed id.
    m_account.uid = u" acct "_s;
    m_tree = std::make_unique<QTreeWidget>();
    // The arguments are the widget, the connection, the account, the table, its id, parent and
    // caption columns, and the root's caption. Later changes to m_account.uid show at the next
    // load, which loadShowsOwnAndGuestReachableOnce relies on.
    m_utils = std::make_unique<TTreeUtils>(m_tree.get(), *m_db, m_account, u"mb"_s, u"ID"_s, u"PID"_s, u"Caption"_s,
                                           u"我的目录"_s);
}

void tst_CategoryTree::cleanup()
{
    // Teardown runs in the reverse order of init: the binder goes before the widget and connection
    // it was given, and the connection closes before the fixture deletes its temporary folder.
    m_utils.reset();
    m_tree.reset();
    m_db.reset();
    m_store.reset();
}

void tst_CategoryTree::insert(qint32 id, qint32 pid, const QString& caption, const QString& uid)
{
    // Writes the row directly and bypasses the binder, so nothing shows until the next load.
    m_db->exec(u"INSERT INTO mb (ID, PID, Caption, uid) VALUES (?, ?, ?, ?)"_s, {id, pid, caption, uid});
}

void tst_CategoryTree::load()
{
    // The spy is made before LoadTree so that an early emission is not missed; a load that has not
    // finished within five seconds fails the test.
    QSignalSpy finished(m_utils.get(), &TTreeUtils::loadFinished);
    m_utils->LoadTree();
    QVERIFY(finished.wait(5000));
}

QString tst_CategoryTree::shape(const QTreeWidgetItem* node) const
{
    // With no argument, the walk starts at the single top-level item, the root. An empty widget
    // gives an empty string. For example, the root with A(B) and C gives 我的目录(A(B),C).
    if (!node)
        node = m_tree->topLevelItem(0);
    if (!node)
        return {};
    QString text = node->text(0);
    if (node->childCount() > 0) {
        QStringList children;
        for (int i = 0; i < node->childCount(); ++i)
            children.append(shape(node->child(i)));
        text += u'(' + children.join(u',') + u')';
    }
    return text;
}

QVariantList tst_CategoryTree::row(qint32 id) const
{
    const QueryResult result = m_db->query(u"SELECT PID, Caption, uid FROM mb WHERE ID = ?"_s, {id});
    // If no row has that ID, value(0) gives an empty list, so comparing a missing row fails
    // instead of reading out of range.
    return result.rows.value(0);
}

void tst_CategoryTree::emptyTableThenFirstCategories()
{
    load();
    // Even an empty table shows the root. With nothing selected, SelectedID is -1, and GetNodeData
    // with no item gives the root's data.
    QCOMPARE(shape(), u"我的目录"_s);
    QCOMPARE(m_tree->topLevelItemCount(), 1);
    QCOMPARE(m_utils->MaxID(), 0);
    QCOMPARE(m_utils->SelectedID(), -1);
    QCOMPARE(m_utils->SelectedCaption(), QString());
    QCOMPARE(m_utils->GetNodeData().Caption, u"我的目录"_s);

    // Nothing selected: both kinds of add go directly under the root.
    QVERIFY(m_utils->AddNode(u"未命名分类"_s));
    // With nothing selected, AddChildNode also files under the root (PID 0). The two new ids
    // follow MaxID 0 as 1 and 2.
    QVERIFY(m_utils->AddChildNode(u"未命名分类"_s));
    QCOMPARE(row(1), (QVariantList{0, u"未命名分类"_s, u"acct"_s}));
    QCOMPARE(row(2), (QVariantList{0, u"未命名分类"_s, u"acct"_s}));
    QCOMPARE(shape(), u"我的目录(未命名分类,未命名分类)"_s);
    QCOMPARE(m_utils->LastMessage(), u"执行成功！"_s);
    QCOMPARE(m_utils->MaxID(), 2);
}

void tst_CategoryTree::addPlacesBesideOrUnder_data()
{
    // Rows here use only 0, which stands for the root. pid is the expected parent column of the
    // new row 4.
    QTest::addColumn<int>("selected"); // -1: none
    QTest::addColumn<bool>("child");
    QTest::addColumn<int>("pid");
    QTest::addColumn<QString>("tree");
    // Fixture: 我的目录(A(B),C); the new category is "N" with ID 4.
    QTest::newRow("add, root selected") << 0 << false << 0 << u"我的目录(A(B),C,N)"_s;
    QTest::newRow("add child, root selected") << 0 << true << 0 << u"我的目录(A(B),C,N)"_s;
    QTest::newRow("add beside A") << 1 << false << 0 << u"我的目录(A(B),C,N)"_s;
    // "Beside" makes a sibling. Beside B means parent A (PID 1), while beside A or under the root
    // means PID 0. A child of the leaf B turns B into a branch.
    QTest::newRow("add beside B") << 2 << false << 1 << u"我的目录(A(B,N),C)"_s;
    QTest::newRow("add child of A") << 1 << true << 1 << u"我的目录(A(B,N),C)"_s;
    QTest::newRow("add child of leaf B") << 2 << true << 2 << u"我的目录(A(B(N)),C)"_s;
}

void tst_CategoryTree::addPlacesBesideOrUnder()
{
    QFETCH(int, selected);
    QFETCH(bool, child);
    QFETCH(int, pid);
    QFETCH(QString, tree);
    insert(1, 0, u"A"_s);
    insert(2, 1, u"B"_s);
    insert(3, 0, u"C"_s);
    load();
    // No row has ID 0, so selecting the root has to go through RootNode.
    m_tree->setCurrentItem(selected == 0 ? m_utils->RootNode() : node(selected));
    QVERIFY(child ? m_utils->AddChildNode(u"N"_s) : m_utils->AddNode(u"N"_s));
    QCOMPARE(row(4).value(0), QVariant(pid));
    QCOMPARE(shape(), tree);
    // The new node is not selected, and a reload shows the same tree.
    QCOMPARE(m_utils->SelectedID(), selected);
    load();
    QCOMPARE(shape(), tree);
}

void tst_CategoryTree::loadShowsOwnAndGuestReachableOnce()
{
    // The seeds cover each scope rule. Only rows owned by the account or by guest (in any letter
    // case) whose parent chain reaches the root through visible rows are shown. That hides 3
    // (another account), 4 (its parent is 3), 5 and 6 (orphans), 7 (its own parent) and the row
    // with a NULL ID.
    insert(1, 0, u"mine"_s);
    insert(2, 1, u"guest under mine"_s, u"guest"_s);
    insert(3, 0, u"other's"_s, u"other"_s);
    insert(4, 3, u"mine under other's"_s); // its parent is out of scope
    insert(5, 99, u"orphan"_s);            // its parent was deleted
    insert(6, 5, u"orphan's child"_s);
    insert(7, 7, u"filed under itself"_s);
    insert(8, 0, u"guest top"_s, u"GUEST"_s); // account ids ignore letter case
    m_db->exec(u"INSERT INTO mb (ID, PID, Caption, uid) VALUES (NULL, 0, 'no id', 'acct')"_s);
    load();
    QCOMPARE(shape(), u"我的目录(mine(guest under mine),guest top)"_s);
    QVERIFY(m_utils->NodeById(2)->isExpanded() || m_utils->NodeById(2)->childCount() == 0);
    QVERIFY(m_utils->NodeById(1)->isExpanded());
    // MaxID counts guest row 8 as well as the account's own ids.
    QCOMPARE(m_utils->MaxID(), 8);

    // The guest log-in sees only guest categories; another account sees the guest ones too.
    m_account.uid = u"guest"_s;
    // Under the guest log-in, row 2 drops out because its parent 1 belongs to acct. Under the
    // other account, its own row 3 shows, but row 4 belongs to acct and stays hidden.
    load();
    QCOMPARE(shape(), u"我的目录(guest top)"_s);
    m_account.uid = u"other"_s;
    load();
    QCOMPARE(shape(), u"我的目录(other's,guest top)"_s);
}

void tst_CategoryTree::newIdSkipsOtherAccountsIds()
{
    insert(1, 0, u"mine"_s);
    insert(2, 0, u"other's"_s, u"other"_s);
    insert(9, 0, u"other's too"_s, u"other"_s);
    load();
    // MaxID looks only at rows in scope and ignores the other account's 2 and 9. The new row still
    // gets 10, past every stored id, so it cannot collide with 9.
    QCOMPARE(m_utils->MaxID(), 1);
    QVERIFY(m_utils->AddNode(u"新"_s));
    QCOMPARE(row(10), (QVariantList{0, u"新"_s, u"acct"_s}));
    QCOMPARE(m_utils->NodeById(10)->text(0), u"新"_s);
    QCOMPARE(m_db->scalar(u"SELECT COUNT(*) FROM mb WHERE uid = 'other'"_s).toInt(), 2);

    // A refused insert adds no node and leaves the failure's text for the user (the engine's
    // own text goes to the log); the trigger is the file engine's.
    if (TestingTeamEngine())
        return;
    // The trigger aborts every insert. AddChildNode still returns true and reports the failure
    // only through LastMessage, and no node 11 is created.
    m_db->exec(u"CREATE TRIGGER refuse BEFORE INSERT ON mb BEGIN SELECT RAISE(ABORT, 'refused here'); END"_s);
    QVERIFY(m_utils->AddChildNode(u"x"_s));
    QCOMPARE(m_utils->LastMessage(), u"数据不符合要求（内容过长、缺少或重复），没有保存。"_s);
    QVERIFY(!m_utils->NodeById(11));
}

void tst_CategoryTree::moveRefusals_data()
{
    // A pid of -1 means no row is checked.
    QTest::addColumn<int>("moved"); // 0: the root
    QTest::addColumn<int>("newParent");
    QTest::addColumn<bool>("result");
    QTest::addColumn<int>("pid");
    // Fixture: 我的目录(A(B(D),E),C)
    QTest::newRow("root") << 0 << 1 << false << -1;
    // The refused cases are moving the root, moving onto itself, moving onto its current parent,
    // moving into its own subtree, and moving a top-level row onto the root. The accepted cases
    // are D onto the root (PID 0), E onto its sibling B (PID 2) and A onto C (PID 3).
    QTest::newRow("onto itself") << 2 << 2 << false << 1;
    QTest::newRow("onto its parent") << 2 << 1 << false << 1;
    QTest::newRow("last child onto its parent") << 5 << 1 << false << 1;
    QTest::newRow("onto its child") << 1 << 2 << false << 0;
    QTest::newRow("onto its grandchild") << 1 << 4 << false << 0;
    QTest::newRow("top level onto root") << 3 << 0 << false << 0;
    QTest::newRow("onto root") << 4 << 0 << true << 0;
    QTest::newRow("onto a sibling") << 5 << 2 << true << 2;
    QTest::newRow("onto another branch") << 1 << 3 << true << 3;
}

void tst_CategoryTree::moveRefusals()
{
    QFETCH(int, moved);
    QFETCH(int, newParent);
    QFETCH(bool, result);
    QFETCH(int, pid);
    insert(1, 0, u"A"_s);
    insert(2, 1, u"B"_s);
    insert(3, 0, u"C"_s);
    insert(4, 2, u"D"_s);
    insert(5, 1, u"E"_s);
    load();
    const QString before = shape();
    // MoveNode takes the new parent's id first and the moved item second.
    QCOMPARE(m_utils->MoveNode(newParent, moved == 0 ? m_utils->RootNode() : node(moved)), result);
    // Even an accepted move changes only the row; the widget keeps its old shape.
    QCOMPARE(shape(), before); // the tree changes at the caller's reload
    if (pid >= 0)
        QCOMPARE(row(moved).value(0), QVariant(pid));
}

void tst_CategoryTree::deleteSubtreeDeepestFirstInScope()
{
    // The macro keeps this test to the file engine, whose trigger syntax the next lines use.
    QUILLO_LOCAL_ENGINE_ONLY(); // a trigger of the file's engine logs the order of the deletes
    m_db->exec(u"CREATE TABLE deleted (ID INTEGER)"_s);
    m_db->exec(u"CREATE TRIGGER log_delete AFTER DELETE ON mb BEGIN INSERT INTO deleted VALUES (old.ID); END"_s);
    insert(1, 0, u"A"_s, u"guest"_s);
    insert(2, 1, u"B"_s);
    insert(3, 2, u"C"_s);
    insert(4, 1, u"D"_s, u"guest"_s);
    insert(5, 1, u"other's"_s, u"other"_s);
    insert(6, 0, u"keep"_s);
    load();
    m_tree->setCurrentItem(node(1));
    QVERIFY(m_utils->DeleteNode(node(1)));
    const QueryResult order = m_db->query(u"SELECT ID FROM deleted ORDER BY rowid"_s);
    // Rows are deleted deepest first: C before B, then D, then A. Guest-owned A and D are deleted
    // too, but the other account's row 5 is skipped.
    QCOMPARE(order.rows, (QList<QVariantList>{{3}, {2}, {4}, {1}}));
    QCOMPARE(shape(), u"我的目录(keep)"_s);
    QVERIFY(!node(2) && !node(3));
    // Another account's row stays in the table, and no tree shows it again.
    QCOMPARE(m_db->scalar(u"SELECT COUNT(*) FROM mb WHERE ID = 5"_s).toInt(), 1);
    m_account.uid = u"other"_s;
    load();
    // Row 5 stays in the table, but its parent 1 is gone, so even its owner's tree no longer
    // reaches it.
    QCOMPARE(shape(), u"我的目录"_s);
}

void tst_CategoryTree::deleteRootRefused()
{
    insert(1, 0, u"A"_s);
    load();
    // Both the root item and a null item count as the root. The refusal is a thrown QuilloError,
    // not a false return, and neither the table nor the tree changes.
    for (QTreeWidgetItem* root : {m_utils->RootNode(), static_cast<QTreeWidgetItem*>(nullptr)}) {
        try {
            m_utils->DeleteNode(root);
            QFAIL("the root was not refused");
        } catch (const QuilloError& error) {
            QCOMPARE(error.message(), u"禁止删除根节目录！"_s);
        }
    }
    QCOMPARE(m_db->scalar(u"SELECT COUNT(*) FROM mb"_s).toInt(), 1);
    QCOMPARE(shape(), u"我的目录(A)"_s);
}

void tst_CategoryTree::renameStoresExactTextAndRootOnlyShows()
{
    insert(1, 0, u"A"_s);
    load();
    // Quotes, a percent sign, an apostrophe and an underscore would matter if the text were
    // spliced into SQL or a LIKE pattern; the text must come back unchanged.
    const QString caption = u"客户 \"VIP\" 100% 'a'_b"_s;
    QVERIFY(m_utils->RenameNode(caption, node(1)));
    QCOMPARE(row(1).value(1), QVariant(caption));
    QCOMPARE(m_utils->GetNodeData(node(1)).Caption, caption);
    m_tree->setCurrentItem(node(1));
    // With 1 selected, AddNode files beside it under the root and takes ID 2.
    QVERIFY(m_utils->AddNode(u"50% \"off\""_s));
    QCOMPARE(row(2).value(1), QVariant(u"50% \"off\""_s));

    // Renaming the root changes only the widget's text, and the next load shows 我的目录 again. The
    // return value is not checked.
    m_utils->RenameNode(u"根"_s, m_utils->RootNode());
    QCOMPARE(m_utils->RootNode()->text(0), u"根"_s);
    load();
    QCOMPARE(shape(), u"我的目录(%1,50% \"off\")"_s.arg(caption));

    // A refused rename changes nothing.
    RefuseWrites(*m_db, u"mb"_s, u"UPDATE"_s, u"no"_s);
    QVERIFY(!m_utils->RenameNode(u"B"_s, node(1)));
    QCOMPARE(node(1)->text(0), caption);
}

void tst_CategoryTree::loadsRequestedTogetherShowTableOnce()
{
    m_db->exec(u"BEGIN"_s);
    for (int i = 1; i <= 1200; ++i) // more than one batch
        insert(i, i <= 30 ? 0 : (i % 30) + 1, u"c%1"_s.arg(i));
    m_db->exec(u"COMMIT"_s);
    QSignalSpy finished(m_utils.get(), &TTreeUtils::loadFinished);
    m_utils->LoadTree();
    m_utils->LoadTree();
    QCoreApplication::processEvents();
    // Three overlapping loads, with events processed between the second and the third, must end in
    // a single loadFinished and a single copy of each row.
    m_utils->LoadTree();
    QVERIFY(finished.wait(5000));
    QTRY_VERIFY(!m_utils->isLoading());
    // The abandoned loads' jobs end after their last batches, which have then arrived.
    QTRY_VERIFY(m_utils->findChildren<TTreeFill*>().isEmpty());
    int count = 0;
    for (QTreeWidgetItemIterator it(m_tree.get()); *it; ++it)
        ++count;
    QCOMPARE(m_tree->topLevelItemCount(), 1);
    QCOMPARE(count, 1201);
    QCOMPARE(finished.count(), 1);
}

void tst_CategoryTree::namesMustBePlainIdentifiers()
{
    QVERIFY(CategoryStatements::IsPlainIdentifier(u"tel"_s));
    QVERIFY(CategoryStatements::IsPlainIdentifier(u"_P1D"_s));
    // A name must be non-empty, must not start with a digit, and must hold only ASCII letters,
    // digits and underscores, so 名称 is refused too. The binder's constructor throws StoreError for
    // any such table name.
    for (const QString& bad : {u""_s, u"1ID"_s, u"mb; DROP TABLE mb"_s, u"mb\""_s, u"名称"_s}) {
        QVERIFY2(!CategoryStatements::IsPlainIdentifier(bad), qPrintable(bad));
        QVERIFY_THROWS_EXCEPTION(StoreError, TTreeUtils(m_tree.get(), *m_db, m_account, bad, u"ID"_s, u"PID"_s,
                                                        u"Caption"_s, u"我的目录"_s));
    }
}

// Two desks that both listed the tree before either added a category: each add gets an id
// of its own; on the team database both take their ids before either row is stored, as two
// writers at the same moment do (where "largest + 1" would give them the same).
void tst_CategoryTree::twoDesksAddingAtOnceBothSucceed()
{
    // The second binder uses its own connection and widget but the same account, and both list the
    // tree before either adds. Both adds must succeed with two distinct ids.
    load();
    const std::unique_ptr<Database> otherDb = m_store->connect();
    QTreeWidget otherTree;
    TTreeUtils other(&otherTree, *otherDb, m_account, u"mb"_s, u"ID"_s, u"PID"_s, u"Caption"_s, u"我的目录"_s);
    QSignalSpy listed(&other, &TTreeUtils::loadFinished);
    other.LoadTree();
    QVERIFY(listed.wait(5000));
    QVERIFY(m_utils->AddNode(u"甲"_s));
    QVERIFY2(other.AddNode(u"乙"_s), qPrintable(other.LastMessage()));
    QCOMPARE(m_db->scalar(u"SELECT count(DISTINCT ID) FROM mb WHERE Caption IN ('甲', '乙')"_s).toInt(), 2);

    if (!m_db->isTeam())
        return;
    const CategoryStatements statements({u"mb"_s, u"ID"_s, u"PID"_s, u"Caption"_s});
    // On the team database both ids are taken before either row is stored, and they must differ.
    // Both inserts are then carried out.
    const qint64 first = statements.NewId(*m_db, 0);
    const qint64 second = statements.NewId(*otherDb, 0);
    QVERIFY(first != second);
    m_db->exec(statements.insertSql(*m_db), {first, 0, u"丙"_s, u"acct"_s});
    otherDb->exec(statements.insertSql(*otherDb), {second, 0, u"丁"_s, u"acct"_s});
}

QTEST_MAIN(tst_CategoryTree)
#include "tst_category_tree.moc"
