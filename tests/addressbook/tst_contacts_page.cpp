#include "addressbook/contact_files.h"
#include "addressbook/contacts_model.h"
#include "addressbook/contacts_page.h"
#include "common/account_state.h"
#include "common/file_dialog.h"
#include "common/message_box.h"
#include "send/recipient_list.h"
#include "store/store_fixture.h"
#include "store/xlsx_reader.h"
#include "store_ui/category_tree_panel.h"
#include "store_ui/spreadsheet_export_action.h"
#include "store_ui/tree_utils.h"
#include "support/find_child.h"

#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTreeWidget>

using namespace Qt::StringLiterals;

// The contacts page driven through its own controls over a real database file.
class tst_ContactsPage : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void listingByCategoryAndSearch();
    void longSearchShowsFirstRowsThenTheRest();
    void enterChecksTheRow_data();
    void enterChecksTheRow();
    void editInPlaceAndLeaveRow();
    void downDiscardsNewRow();
    void sendInTickOrderWithDuplicates();
    void deleteSelected();
    void dropOnCategory();
    void deleteCategory_data();
    void deleteCategory();
    void exportAndImportRequest();

private:
    template <typename W> W* child(const QString& name) { return ChildOf<W>(m_page.get(), name); }
    QString counter(const QString& name) { return child<QLineEdit>(name)->text(); }
    void click(const QString& button) { QTest::mouseClick(child<QPushButton>(button), Qt::LeftButton); }
    QTableView* grid() { return child<QTableView>(u"wwDBGrid1"_s); }
    QStringList column(int column);
    // Ticks the row by a click on its check box.
    void tick(int row);
    // Types into the current cell's editor and presses Enter there.
    void typeAndEnter(const QString& text);
    QVariant stored(const QString& sql) { return m_db->scalar(sql); }
    QTreeWidgetItem* node(qint32 id);
    // Selects the category's node in the tree, as a click does.
    void selectCategory(qint32 id) { m_page->categoryPanel()->treeView()->setCurrentItem(node(id)); }

    std::unique_ptr<StoreFixture> m_store;
    std::unique_ptr<Database> m_db;
    std::unique_ptr<MessageBoxRecorder> m_boxes;
    AccountState m_account;
    std::unique_ptr<TForm4> m_page;
};

void tst_ContactsPage::init()
{
    m_store = std::make_unique<StoreFixture>();
    m_db = m_store->connect();
    // Category 1 with a subcategory 2; a contact of another account that is never shown.
    const QList<std::tuple<QString, QString, qint64>> contacts = {
        {u"13800000001"_s, u"张三"_s, 0}, {u"13800000002"_s, u"李四"_s, 1},   {u"13800000003"_s, u"王五"_s, 1},
        {u"13800000004"_s, u"赵六"_s, 2}, {u"13800000002"_s, u"李四二"_s, 2},
    };
    for (const auto& [mobno, tname, tid] : contacts)
        m_db->exec(
            u"INSERT INTO telbook (mobno, tname, othertel, memo, uid, tid) VALUES (?, ?, 'QQ', '备注', 'acct', ?)"_s,
            {mobno, tname, tid});
    m_db->exec(u"INSERT INTO telbook (mobno, tname, uid, tid) VALUES ('139', '外人', 'other', 1)"_s);
    m_db->exec(u"INSERT INTO tel (ID, PID, Caption, uid) VALUES (1, 0, '客户', 'acct'), (2, 1, '朋友', 'acct')"_s);
    m_boxes = std::make_unique<MessageBoxRecorder>();
    m_account = AccountState{};
    m_page = std::make_unique<TForm4>(m_account, *m_db);
    m_page->resize(1000, 600);
    m_page->show();
    // The cell editors take the keyboard focus of an active window.
    QApplication::setActiveWindow(m_page.get());
    QVERIFY(QTest::qWaitForWindowActive(m_page.get()));
    m_account.uid = u" acct "_s;
    QSignalSpy loaded(m_page->categoryPanel(), &CategoryTreePanel::treeLoaded);
    m_page->runShowHandlingOnce();
    QVERIFY(loaded.wait(10'000));
}

QTreeWidgetItem* tst_ContactsPage::node(qint32 id)
{
    TTreeUtils& utils = m_page->categoryPanel()->treeUtils();
    QTreeWidgetItem* item = id == 0 ? utils.RootNode() : utils.NodeById(id);
    if (!item)
        qFatal("no category %d", id);
    return item;
}

void tst_ContactsPage::cleanup()
{
    m_page.reset();
    m_boxes.reset();
    m_db.reset();
    m_store.reset();
}

QStringList tst_ContactsPage::column(int column)
{
    QStringList values;
    for (int row = 0; row < m_page->model()->rowCount(); ++row)
        values.append(m_page->model()->index(row, column).data().toString());
    return values;
}

void tst_ContactsPage::tick(int row)
{
    const QRect cell = grid()->visualRect(m_page->model()->index(row, ContactsModel::Select));
    QTest::mouseClick(grid()->viewport(), Qt::LeftButton, {}, QPoint(cell.left() + 10, cell.center().y()));
}

void tst_ContactsPage::typeAndEnter(const QString& text)
{
    grid()->edit(grid()->currentIndex());
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    QVERIFY(editor);
    editor->selectAll();
    editor->insert(text);
    QTest::keyClick(editor, Qt::Key_Return);
}

void tst_ContactsPage::listingByCategoryAndSearch()
{
    QAbstractItemModelTester tester(m_page->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    QStringList headers;
    for (int section = 0; section < ContactsModel::ColumnCount; ++section)
        headers.append(m_page->model()->headerData(section, Qt::Horizontal).toString());
    QCOMPARE(headers, (QStringList{u"选择"_s, u"号码"_s, u"姓名"_s, u"其它联系方式"_s, u"备注"_s}));
    // First showing: every contact of the account.
    QCOMPARE(counter(u"allmobno"_s), u"5"_s);
    QCOMPARE(child<QLabel>(u"lblNodeIndex"_s)->text(), u"0"_s);
    QVERIFY(!child<QLabel>(u"lblNodeIndex"_s)->isVisible());
    QCOMPARE(node(2)->text(0), u"朋友"_s);

    selectCategory(1);
    QCOMPARE(child<QLabel>(u"lblNodeIndex"_s)->text(), u"1"_s);
    QCOMPARE(child<QLabel>(u"lblParentCaption"_s)->text(), u"我的目录"_s);
    QCOMPARE(column(ContactsModel::Name), (QStringList{u"李四"_s, u"王五"_s}));
    QCOMPARE(counter(u"allmobno"_s), u"2"_s);

    // The search is not narrowed by the selected category.
    child<QLineEdit>(u"keystr"_s)->setText(u" 李四 "_s);
    click(u"btsch"_s);
    QCOMPARE(column(ContactsModel::Name), (QStringList{u"李四"_s, u"李四二"_s}));
    child<QComboBox>(u"ComboBox1"_s)->setCurrentText(u"按号码"_s);
    child<QLineEdit>(u"keystr"_s)->setText(u"0004"_s);
    QTest::keyClick(child<QLineEdit>(u"keystr"_s), Qt::Key_Return);
    QCOMPARE(column(ContactsModel::Name), QStringList{u"赵六"_s});
    QCOMPARE(counter(u"allmobno"_s), u"1"_s);
    QCOMPARE(child<QLineEdit>(u"keystr"_s)->maxLength(), 20);
}

// A search of thousands of rows shows its first rows at once and the rest as they are found,
// the counter following; a new listing stops a search still reading.
void tst_ContactsPage::longSearchShowsFirstRowsThenTheRest()
{
    m_db->exec(u"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
               "INSERT INTO telbook (mobno, tname, uid, tid) SELECT printf('137%08d', i), '客户', 'acct', 1 FROM n"_s);
    child<QLineEdit>(u"keystr"_s)->setText(u"客户"_s);
    click(u"btsch"_s);
    QVERIFY(m_page->model()->rowCount() >= 1);
    QCOMPARE(m_page->model()->rowAt(0).tname, u"客户"_s);
    QTRY_COMPARE(counter(u"allmobno"_s), u"5000"_s);
    QCOMPARE(m_page->model()->rowCount(), 5000);
    QCOMPARE(m_page->model()->rowAt(4999).tname, u"客户"_s);

    click(u"btsch"_s);
    selectCategory(2);
    QCOMPARE(counter(u"allmobno"_s), u"2"_s);
    QCoreApplication::processEvents(); // a slice of the stopped search would come now
    QCOMPARE(m_page->model()->rowCount(), 2);
    QCOMPARE(counter(u"allmobno"_s), u"2"_s);
}

void tst_ContactsPage::enterChecksTheRow_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<bool>("kept");
    QTest::newRow("good") << u"0571.8888"_s << QStringList{} << true;
    QTest::newRow("empty") << QString() << QStringList{u"输入有误!"_s} << false;
    QTest::newRow("hyphen") << u"138-0000"_s << QStringList{u"手机号码请输入数字"_s} << false;
    QTest::newRow("two points") << u"1.3.8"_s << QStringList{u"手机号码请输入数字"_s} << false;
    // Longer than the column allows: the database refuses it.
    QTest::newRow("refused by the store") << QString(300, u'1') << QStringList{u"输入有误!"_s} << false;
}

void tst_ContactsPage::enterChecksTheRow()
{
    QFETCH(QString, number);
    QFETCH(QStringList, messages);
    QFETCH(bool, kept);
    selectCategory(2);
    click(u"btadd"_s);
    QCOMPARE(m_page->model()->rowCount(), 3);
    QCOMPARE(grid()->currentIndex().row(), 2);
    if (number.isEmpty()) {
        // A name alone, then Enter on the grid itself.
        grid()->setCurrentIndex(m_page->model()->index(2, ContactsModel::Name));
        typeAndEnter(u"无号码"_s);
        QTest::keyClick(grid(), Qt::Key_Return);
    } else {
        typeAndEnter(number);
    }
    QCOMPARE(m_boxes->texts(), messages);
    for (const MessageBoxRecorder::Entry& entry : m_boxes->entries())
        QCOMPARE(entry.kind, MessageBoxes::Kind::Plain);
    QCOMPARE(m_page->model()->rowCount(), kept ? 3 : 2);
    // Filed under the category selected when it was added.
    QCOMPARE(stored(u"SELECT count(*) FROM telbook WHERE uid = 'acct' AND tid = 2"_s).toInt(), kept ? 3 : 2);
    if (kept) {
        QVERIFY(!m_page->model()->isNewRow(2));
        QCOMPARE(m_db->scalar(u"SELECT mobno FROM telbook WHERE id = ?"_s, {m_page->model()->keyAt(2)}).toString(),
                 number);
    }
}

void tst_ContactsPage::editInPlaceAndLeaveRow()
{
    // Row 0 edited and left with the arrow key: stored like Enter.
    grid()->setCurrentIndex(m_page->model()->index(0, ContactsModel::Name));
    grid()->edit(grid()->currentIndex());
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    QVERIFY(editor);
    editor->selectAll();
    editor->insert(u"张三丰"_s);
    QTest::keyClick(editor, Qt::Key_Down);
    QCOMPARE(grid()->currentIndex().row(), 1);
    QCOMPARE(stored(u"SELECT tname FROM telbook WHERE mobno = '13800000001'"_s).toString(), u"张三丰"_s);

    // A bad number typed into row 1 is refused on leaving and the row shows its stored value.
    grid()->setCurrentIndex(m_page->model()->index(1, ContactsModel::Number));
    grid()->edit(grid()->currentIndex());
    editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    QVERIFY(editor);
    editor->selectAll();
    editor->insert(u"+86"_s);
    QTest::keyClick(editor, Qt::Key_Up);
    QCOMPARE(m_boxes->texts(), QStringList{u"手机号码请输入数字"_s});
    QCOMPARE(m_page->model()->index(1, ContactsModel::Number).data().toString(), u"13800000002"_s);
    QCOMPARE(stored(u"SELECT count(*) FROM telbook WHERE mobno = '+86'"_s).toInt(), 0);
    // Enter on a row without changes says nothing.
    m_boxes->clear();
    QTest::keyClick(grid(), Qt::Key_Return);
    QCOMPARE(m_boxes->texts(), QStringList{});

    // A new contact typed and not yet stored is stored when another category is chosen,
    // under the category it was added in.
    click(u"btadd"_s);
    grid()->edit(grid()->currentIndex());
    editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    QVERIFY(editor);
    editor->insert(u"13700000009"_s);
    selectCategory(2);
    QCOMPARE(m_boxes->texts(), QStringList{});
    QCOMPARE(stored(u"SELECT tid FROM telbook WHERE mobno = '13700000009'"_s).toInt(), 0);
}

void tst_ContactsPage::downDiscardsNewRow()
{
    click(u"btadd"_s);
    QCOMPARE(m_page->model()->rowCount(), 6);
    grid()->edit(grid()->currentIndex());
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    QVERIFY(editor);
    editor->insert(u"13900000000"_s);
    QTest::keyClick(editor, Qt::Key_Down);
    QCOMPARE(m_page->model()->rowCount(), 5);
    QCOMPARE(stored(u"SELECT count(*) FROM telbook"_s).toInt(), 6);
    QCOMPARE(m_boxes->texts(), QStringList{});
    // A new row left untouched for another row goes away without a message.
    click(u"btadd"_s);
    click(u"btpv"_s);
    QCOMPARE(m_page->model()->rowCount(), 5);
    QCOMPARE(m_boxes->texts(), QStringList{});
}

void tst_ContactsPage::sendInTickOrderWithDuplicates()
{
    QSignalSpy sent(m_page.get(), &TForm4::sendNumbersRequested);
    click(u"btsend"_s);
    QCOMPARE(m_boxes->texts(), QStringList{u"请选择记录！"_s});
    QCOMPARE(m_boxes->entries().constFirst().caption, u"提示"_s);
    QCOMPARE(m_boxes->entries().constFirst().kind, MessageBoxes::Kind::Warning);
    QCOMPARE(sent.size(), 0);

    auto* all = child<QCheckBox>(u"CheckBox1"_s);
    all->setChecked(true);
    QCOMPARE(counter(u"selmobno"_s), u"5"_s);
    all->setChecked(false);
    QCOMPARE(counter(u"selmobno"_s), u"0"_s);

    // Ticked: row 4 (李四二, 13800000002), row 0, row 1 (李四, 13800000002 again), then row 0 unticked
    // and row 3 ticked by Space.
    tick(4);
    tick(0);
    tick(1);
    QTRY_COMPARE(counter(u"selmobno"_s), u"3"_s);
    tick(0);
    QTRY_COMPARE(counter(u"selmobno"_s), u"2"_s);
    grid()->setCurrentIndex(m_page->model()->index(3, ContactsModel::Number));
    grid()->setFocus();
    QTest::keyClick(grid(), Qt::Key_Space);
    QCOMPARE(counter(u"selmobno"_s), u"3"_s);

    RecipientList list;
    list.SetText(u"13700000000"_s);
    connect(m_page.get(), &TForm4::sendNumbersRequested, this,
            [&list](const QStringList& numbers) { list.AppendLines(numbers); });
    click(u"btsend"_s);
    QCOMPARE(sent.size(), 1);
    QCOMPARE(list.Text(), u"13700000000\r\n13800000002\r\n13800000002\r\n13800000004"_s);
    // The selection stays.
    QCOMPARE(counter(u"selmobno"_s), u"3"_s);
}

void tst_ContactsPage::deleteSelected()
{
    click(u"btde"_s);
    QCOMPARE(m_boxes->texts(), QStringList{u"记录为空.请选择记录！"_s});
    QCOMPARE(m_boxes->entries().constFirst().kind, MessageBoxes::Kind::Warning);
    tick(1);
    tick(3);
    QTRY_COMPARE(counter(u"selmobno"_s), u"2"_s);
    click(u"btde"_s);
    QCOMPARE(m_boxes->texts().size(), 1); // no question
    QCOMPARE(column(ContactsModel::Name), (QStringList{u"张三"_s, u"王五"_s, u"李四二"_s}));
    QCOMPARE(stored(u"SELECT count(*) FROM telbook WHERE uid = 'acct'"_s).toInt(), 3);
    QCOMPARE(counter(u"selmobno"_s), u"0"_s);
    // The total keeps its value until the next listing.
    QCOMPARE(counter(u"allmobno"_s), u"5"_s);
}

void tst_ContactsPage::dropOnCategory()
{
    selectCategory(2);
    tick(0);
    QTRY_COMPARE(counter(u"selmobno"_s), u"1"_s);
    // The tree takes drags that start on the grid.
    QVERIFY(m_page->categoryPanel()->treeView()->acceptsDragFrom(grid()));
    m_boxes->queueAnswer(MessageBoxes::Answer::No);
    m_page->categoryPanel()->handleDrop(node(0), false);
    QCOMPARE(m_boxes->entries().constFirst().text, u"您确认要移动到目录吗？"_s);
    QCOMPARE(m_boxes->entries().constFirst().kind, MessageBoxes::Kind::Question);
    QCOMPARE(m_boxes->entries().constFirst().buttons, MessageBoxes::Buttons::YesNo);
    QCOMPARE(m_page->model()->rowCount(), 2);

    // Yes: filed under the root, gone from this category's listing, selection cleared.
    m_page->categoryPanel()->handleDrop(node(0), false);
    QCOMPARE(column(ContactsModel::Name), QStringList{u"李四二"_s});
    QCOMPARE(counter(u"selmobno"_s), u"0"_s);
    QCOMPARE(counter(u"allmobno"_s), u"1"_s);
    QCOMPARE(stored(u"SELECT tid FROM telbook WHERE tname = '赵六'"_s).toInt(), 0);
}

void tst_ContactsPage::deleteCategory_data()
{
    QTest::addColumn<qint32>("category");
    QTest::addColumn<QString>("question");
    QTest::addColumn<QStringList>("left");
    QTest::addColumn<bool>("nodeGone");
    // The subcategory's contacts keep their category and are still listed under the root.
    QTest::newRow("category") << 1 << u"请注意！！将删除分类下全部内容。将不可恢复。您确认要删除\"客户\"吗?"_s
                              << QStringList{u"张三"_s, u"赵六"_s, u"李四二"_s} << true;
    // The root: its own contacts go, the root stays, nothing is shown.
    QTest::newRow("root") << 0 << u"请注意！！将删除分类下全部内容。将不可恢复。您确认要删除\"我的目录\"吗?"_s
                          << QStringList{u"李四"_s, u"王五"_s, u"赵六"_s, u"李四二"_s} << false;
}

void tst_ContactsPage::deleteCategory()
{
    QFETCH(qint32, category);
    QFETCH(QString, question);
    QFETCH(QStringList, left);
    QFETCH(bool, nodeGone);
    selectCategory(category);
    m_page->categoryPanel()->deleteCategory();
    QCOMPARE(m_boxes->texts(), QStringList{question});
    QCOMPARE(column(ContactsModel::Name), left);
    QCOMPARE(counter(u"allmobno"_s), QString::number(left.size()));
    QCOMPARE(m_page->categoryPanel()->treeUtils().NodeById(2) == nullptr, nodeGone);
    QCOMPARE(stored(u"SELECT count(*) FROM telbook WHERE uid = 'other'"_s).toInt(), 1);
}

void tst_ContactsPage::exportAndImportRequest()
{
    selectCategory(1);
    QSignalSpy import(m_page.get(), &TForm4::importRequested);
    click(u"btexin"_s);
    // The tree menu's item does the same.
    const QList<QAction*> items = m_page->categoryPanel()->treeMenu()->actions();
    QStringList texts;
    for (QAction* item : items)
        texts.append(item->text());
    QCOMPARE(texts,
             (QStringList{u"添加分类"_s, u"添加子分类"_s, u"编辑分类"_s, u"导入数据"_s, QString(), u"删除分类"_s}));
    items.at(3)->trigger();
    QCOMPARE(import.size(), 2);
    QCOMPARE(import.constFirst().at(0).toLongLong(), 1);

    QTemporaryDir dir;
    FileDialogRecorder dialogs;
    WorkbookOpenRecorder opened;
    const QString workbook = dir.filePath(u"名片.xlsx"_s);
    dialogs.queueAnswer(workbook);
    auto* all = child<QCheckBox>(u"CheckBox1"_s);
    all->setChecked(true);
    click(u"btexou"_s);
    QTRY_COMPARE_WITH_TIMEOUT(m_boxes->texts(), QStringList{u"数据导出成功!"_s}, 10'000);
    // The listing ran again with nothing selected, and "全选" is no longer ticked.
    QCOMPARE(counter(u"selmobno"_s), u"0"_s);
    QVERIFY(!all->isChecked());
    const XlsxReader::Sheet sheet = XlsxReader::Read(workbook);
    QStringList cells;
    for (int row = 1; row <= sheet.maxRow; ++row)
        for (int column = 1; column <= 4; ++column)
            cells.append(sheet.cell(row, column) ? sheet.cell(row, column)->text : QString());
    QCOMPARE(cells, (QStringList{u"手机号码"_s, u"姓名"_s, u"其它联系方式"_s, u"备注"_s, //
                                 u"13800000002"_s, u"李四"_s, u"QQ"_s, u"备注"_s,        //
                                 u"13800000003"_s, u"王五"_s, u"QQ"_s, u"备注"_s}));
    // The listing was run again and the cursor stands on its last row.
    QCOMPARE(grid()->currentIndex().row(), 1);

    // "名片导出": the same listing as CSV or vCard, by the file type; both read back.
    for (const QString& name : {u"名片.csv"_s, u"名片.vcf"_s}) {
        m_boxes->clear();
        const QString path = dir.filePath(name);
        dialogs.queueAnswer(path);
        click(u"btexcard"_s);
        QCOMPARE(m_boxes->texts().size(), 1);
        QVERIFY2(m_boxes->texts().constFirst().startsWith(u"已导出 2 条名片"_s),
                 qPrintable(m_boxes->texts().constFirst()));
        const QList<ContactRow> rows = name.endsWith(u".vcf"_s) ? ReadContactsVcard(path) : ReadContactsCsv(path);
        QStringList read;
        for (const ContactRow& row : rows)
            read << row.mobno << row.tname;
        QCOMPARE(read, (QStringList{u"13800000002"_s, u"李四"_s, u"13800000003"_s, u"王五"_s}));
    }
}

QTEST_MAIN(tst_ContactsPage)
#include "tst_contacts_page.moc"
