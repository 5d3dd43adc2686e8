/*
 * Drives the phrase library page (TForm5) inside the full window set made by CreateShellWindows.
 * The database file is created in a temporary program folder with the default install settings.
 * Each test seeds the mb category table and the mbsms phrase table with SQL, then opens the page
 * with showPhrases, which waits until the category tree has loaded. It then acts through the
 * buttons, the grid, the grid menu and the add window. MessageBoxRecorder records every message
 * box and hands out queued answers, so prompts are checked without a user; results are read from
 * the page model, the send page and direct queries.
 */
#include "app/login_window.h"
#include "app/main_window.h"
#include "app/startup.h"
#include "common/install_config.h"
#include "common/message_box.h"
#include "phrases/add_phrase_window.h"
#include "phrases/phrases_model.h"
#include "phrases/phrases_page.h"
#include "send/send_page.h"
#include "store/database.h"
#include "store/schema.h"
#include "store_ui/category_tree_panel.h"
#include "store_ui/tree_utils.h"
#include "support/find_child.h"
#include "support/temp_program_folder.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTableView>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;

// The phrase library page in the shell, with the send page it hands phrases to.
class tst_PhrasesPage : public QObject
{
    Q_OBJECT
private slots:
    // Test mode points QStandardPaths at test locations instead of the user's real folders.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void init();
    void cleanup();
    void firstShowListsNewestHundredThenTreeChoosesListing();
    void layoutAndMenus();
    void addWindowFlows();
    void usePhraseReplacesMessageText_data();
    void usePhraseReplacesMessageText();
    void deleteCategoryKeepsGuestPhrasesListsOwn();
    void deletePhraseGoneMeanwhile();

private:
    // Inserts straight into mbsms, bypassing the page and Phrases, and returns the new row id.
    qint64 add(const QString& uid, qint32 tid, const QString& msg)
    {
        db().exec(u"INSERT INTO mbsms (msg, tid, uid) VALUES (?, ?, ?)"_s, {msg, tid, uid});
        return db().lastInsertId();
    }
    Database& db() { return *m_shell->database; }
    TForm5* page() { return m_shell->phrasesPage; }
    template <typename W> W* child(const QString& name) { return ChildOf<W>(page(), name); }
    // The texts shown by the page model, in row order.
    QStringList listed()
    {
        QStringList texts;
        for (int row = 0; row < page()->model()->rowCount(); ++row)
            texts.append(page()->model()->textAt(row));
        return texts;
    }
    void showPhrases();
    void selectCategory(qint32 id);
    void selectRow(int row) { grid()->setCurrentIndex(page()->model()->index(row, 0)); }
    // The phrase grid, found by its object name.
    QTableView* grid() { return child<QTableView>(u"DBGrid1"_s); }

    // cleanup resets these in reverse order: the shell first, then the recorder, then the folder
    // holding the database file.
    std::unique_ptr<TempProgramFolder> m_dir;
    std::unique_ptr<MessageBoxRecorder> m_boxes;
    std::unique_ptr<ShellWindows> m_shell;
};

void tst_PhrasesPage::init()
{
    m_dir = std::make_unique<TempProgramFolder>();
    // Set before the database file is created, because the file's password comes from the current
    // configuration.
    InstallConfig::setCurrent(InstallConfig::defaults());
    CreateDatabaseFile(m_dir->filePath(u"db.db"_s), InstallConfig::current().databasePassword);
    m_boxes = std::make_unique<MessageBoxRecorder>();
    m_shell = CreateShellWindows();
    m_shell->login->setStartsUpdateCheck(false);
    // Blanks around the uid check that the page trims it before matching stored rows.
    m_shell->account.uid = u" acct "_s;
    // The one-hour delay keeps the send page's news request from firing during a test.
    m_shell->sendPage->setNewsDelay(std::chrono::hours(1));
    // Category 1 is acct's at the root; category 2 is a guest category under 1.
    db().exec(u"INSERT INTO mb (ID, PID, Caption, uid) VALUES (1, 0, '节日问候', 'acct'), (2, 1, '春节', 'guest')"_s);
}

void tst_PhrasesPage::cleanup()
{
    m_shell.reset();
    m_boxes.reset();
    m_dir.reset();
}

void tst_PhrasesPage::showPhrases()
{
    TForm2* main = m_shell->main.get();
    main->showAfterLogin();
    // The spy is attached before ShowPage, so a treeLoaded emitted during the switch is not
    // missed; wait gives up after 5 s.
    QSignalSpy loaded(page()->categories(), &CategoryTreePanel::treeLoaded);
    main->ShowPage(page(), TForm2::markerXOf(TForm2::Page::Phrases));
    QVERIFY(loaded.wait(5000));
}

void tst_PhrasesPage::selectCategory(qint32 id)
{
    TTreeUtils& tree = page()->categories()->treeUtils();
    // Id 0 stands for the root node.
    page()->categories()->treeView()->setCurrentItem(id == 0 ? tree.RootNode() : tree.NodeById(id));
}

void tst_PhrasesPage::firstShowListsNewestHundredThenTreeChoosesListing()
{
    db().exec(u"BEGIN"_s);
    for (int i = 1; i <= 120; ++i)
        add(i % 4 == 0 ? u"guest"_s : u"acct"_s, i <= 10 ? 2 : 0, u"短语%1"_s.arg(i));
    add(u"other"_s, 2, u"别人的"_s);
    db().exec(u"COMMIT"_s);
    showPhrases();
    QAbstractItemModelTester tester(page()->model());
    QCOMPARE(page()->model()->rowCount(), 100);
    QCOMPARE(listed().first(), u"短语120"_s);
    // The first show lists the 100 newest: 短语120 down to 短语21.
    QCOMPARE(listed().last(), u"短语21"_s);
    QCOMPARE(page()->categories()->treeUtils().NodeById(2)->text(0), u"春节"_s);

    // Choosing the root lists all 120, past the 100 cap.
    selectCategory(0);
    QCOMPARE(page()->model()->rowCount(), 120);
    selectCategory(2);
    QCOMPARE(listed().size(), 10);
    // Category 2 lists its ten rows newest first, and the label shows the parent's caption.
    QCOMPARE(listed().first(), u"短语10"_s);
    QCOMPARE(child<QLabel>(u"lblParentCaption"_s)->text(), u"节日问候"_s);
    selectCategory(1);
    // Category 1 lists nothing: its child category's rows are not included.
    QCOMPARE(listed(), QStringList());

    // The search ignores the category.
    child<QLineEdit>(u"keystr"_s)->setText(u" 短语11 "_s);
    // The key is trimmed and matched as a substring, so 短语11 and 短语110 to 短语119 are found across
    // categories while category 1 is selected.
    QTest::mouseClick(child<QPushButton>(u"btschsfw34234"_s), Qt::LeftButton);
    QCOMPARE(listed(), (QStringList{u"短语119"_s, u"短语118"_s, u"短语117"_s, u"短语116"_s, u"短语115"_s, u"短语114"_s,
                                    u"短语113"_s, u"短语112"_s, u"短语111"_s, u"短语110"_s, u"短语11"_s}));
    QCOMPARE(child<QLineEdit>(u"keystr"_s)->maxLength(), 20);
}

void tst_PhrasesPage::layoutAndMenus()
{
    showPhrases();
    page()->resize(900, 560);
    const QStringList names{u"btsend"_s, u"btadd"_s, u"btde"_s};
    const QStringList captions{u"&T选择"_s, u"&A新增"_s, u"&D删除"_s};
    for (int i = 0; i < 3; ++i) {
        auto* b = child<QPushButton>(names[i]);
        QCOMPARE(b->text(), captions[i]);
        // Each button sits 28 pixels above the page's bottom edge, at its fixed left offset.
        QCOMPARE(b->pos(), QPoint(TForm5::kButtonLefts[i], 560 - 28));
    }
    QCOMPARE(page()->model()->headerData(0, Qt::Horizontal).toString(), u"短语管理 (双击即可选中)"_s);
    QCOMPARE(page()->model()->columnCount(), 1);
    QStringList items;
    for (const QAction* action : page()->gridMenu()->actions())
        items.append(action->text());
    QCOMPARE(items, (QStringList{u"至：短信"_s, u"至：彩信"_s, u"至：语音"_s, u"添加"_s, u"删除"_s}));
    QCOMPARE(page()->categories()->title(), u"组别(右击操作)"_s);
    QCOMPARE(page()->categories()->toolTip(), u"右击操作分类"_s);

    // Down on the last row stays there.
    add(u"acct"_s, 0, u"a"_s);
    add(u"acct"_s, 0, u"b"_s);
    selectCategory(0);
    selectRow(1);
    // Down on the last row stays there.
    QTest::keyClick(grid(), Qt::Key_Down);
    QCOMPARE(grid()->currentIndex().row(), 1);
    QCOMPARE(page()->model()->rowCount(), 2);

    // A click on a phrase opens the grid menu.
    QTest::mouseClick(grid()->viewport(), Qt::LeftButton, {},
                      grid()->visualRect(page()->model()->index(0, 0)).center());
    QTRY_VERIFY(page()->gridMenu()->isVisible());
    page()->gridMenu()->close();
}

void tst_PhrasesPage::addWindowFlows()
{
    showPhrases();
    selectCategory(2);
    TForm10* window = page()->addWindow();
    // btadd opens the window built with the page, and it shows modal and frameless.
    QTest::mouseClick(child<QPushButton>(u"btadd"_s), Qt::LeftButton);
    QVERIFY(window->isVisible());
    QCOMPARE(window->windowTitle(), u"添加短语"_s);
    QVERIFY(window->windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(window->windowModality(), Qt::ApplicationModal);
    auto* text = window->findChild<QPlainTextEdit*>();
    auto* addButton = window->findChild<QPushButton*>(u"btadd"_s);
    auto* closeButton = window->findChild<QPushButton*>(u"LbSpeedButton1"_s);
    QCOMPARE(addButton->text(), u"&A添加"_s);
    QCOMPARE(closeButton->text(), u"&C关闭"_s);

    // An empty text only shows a plain message box; nothing is stored.
    QTest::mouseClick(addButton, Qt::LeftButton);
    QCOMPARE(m_boxes->texts(), QStringList{u"内容不能为空！字数在 200个字符以内！"_s});
    QCOMPARE(m_boxes->entries().last().kind, MessageBoxes::Kind::Plain);

    // 256 characters are refused with a second message box; the text stays and the window stays
    // open.
    const QString tooLong(256, u'长');
    text->setPlainText(tooLong);
    QTest::mouseClick(addButton, Qt::LeftButton);
    QCOMPARE(m_boxes->texts().last(), u"字数在 200个字符以内！"_s);
    QCOMPARE(text->toPlainText(), tooLong);
    QVERIFY(window->isVisible());

    // Two in a row, both under the category, both listed at once.
    text->setPlainText(QString(255, u'长'));
    QTest::mouseClick(addButton, Qt::LeftButton);
    QCOMPARE(text->toPlainText(), QString());
    text->setPlainText(u"新春快乐！\n\"阖家\"幸福 100%"_s);
    QTest::mouseClick(addButton, Qt::LeftButton);
    // Still two boxes: the successful adds show none.
    QCOMPARE(m_boxes->texts().size(), 2);
    QVERIFY(window->isVisible());
    QCOMPARE(listed(), (QStringList{u"新春快乐！\n\"阖家\"幸福 100%"_s, QString(255, u'长')}));
    // Both rows went to the selected category 2 with the trimmed uid acct.
    QCOMPARE(db().scalar(u"SELECT group_concat(tid || uid) FROM mbsms"_s).toString(), u"2acct,2acct"_s);

    // Closing discards what is typed.
    text->setPlainText(u"不要了"_s);
    QTest::mouseClick(closeButton, Qt::LeftButton);
    QVERIFY(!window->isVisible());
    QCOMPARE(db().scalar(u"SELECT COUNT(*) FROM mbsms"_s).toInt(), 2);
    // Reopening clears what was typed before; Escape closes as the close button does.
    page()->addPhrase();
    QCOMPARE(text->toPlainText(), QString());
    QTest::keyClick(window, Qt::Key_Escape);
    QVERIFY(!window->isVisible());
}

void tst_PhrasesPage::usePhraseReplacesMessageText_data()
{
    QTest::addColumn<QString>("how");
    // Row names give the trigger; the how column selects the branch below.
    QTest::newRow("&T选择") << u"button"_s;
    QTest::newRow("double click") << u"double click"_s;
    QTest::newRow("至：短信") << u"menu"_s;
}

void tst_PhrasesPage::usePhraseReplacesMessageText()
{
    QFETCH(QString, how);
    add(u"acct"_s, 0, u"旧的"_s);
    add(u"guest"_s, 0, u"欢迎光临，本周全场八折。"_s);
    m_shell->sendPage->setMessageText(u"原来的正文"_s);
    showPhrases();
    TForm2* main = m_shell->main.get();

    // No current phrase: nothing happens.
    grid()->setCurrentIndex({});
    // With no current index, usePhrase leaves the shell on the phrase page.
    page()->usePhrase();
    QCOMPARE(main->currentPage(), page());

    // Row 0 is the newest, the guest phrase.
    selectRow(0);
    if (how == u"button"_s) {
        QTest::mouseClick(child<QPushButton>(u"btsend"_s), Qt::LeftButton);
    } else if (how == u"double click"_s) {
        const QPoint at = grid()->visualRect(page()->model()->index(0, 0)).center();
        QTest::mouseClick(grid()->viewport(), Qt::LeftButton, {}, at);
        // The single click starts the menu timer; the double click must stop it.
        QTest::mouseDClick(grid()->viewport(), Qt::LeftButton, {}, at);
        // A double click opens no menu: the first click's menu is called off.
        QVERIFY(!ChildOf<QTimer>(page(), u"clickMenuTimer"_s)->isActive());
        QVERIFY(!page()->gridMenu()->isVisible());
    } else {
        page()->gridMenu()->actions().at(0)->trigger();
    }
    QCOMPARE(m_shell->sendPage->messageText(), u"欢迎光临，本周全场八折。"_s);
    QCOMPARE(main->currentPage(), m_shell->sendPage);
    QCOMPARE(main->markerX(), TForm2::markerXOf(TForm2::Page::Send));
    // The count label shows the length of the used phrase: 欢迎光临，本周全场八折。 is 12 characters.
    QCOMPARE(m_shell->sendPage->findChild<QLabel*>(u"zf"_s)->text(), u"12"_s);
    QVERIFY(m_boxes->texts().isEmpty());
}

void tst_PhrasesPage::deleteCategoryKeepsGuestPhrasesListsOwn()
{
    add(u"acct"_s, 1, u"own in 1"_s);
    add(u"guest"_s, 1, u"guest in 1"_s);
    add(u"acct"_s, 2, u"own in 2"_s);
    add(u"acct"_s, 0, u"own at root"_s);
    showPhrases();
    selectCategory(1);
    // Queued before deleteCategory, so its confirmation is answered Yes without a dialog.
    m_boxes->queueAnswer(MessageBoxes::Answer::Yes);
    page()->categories()->deleteCategory();
    QCOMPARE(m_boxes->texts(),
             QStringList{u"请注意！！将删除分类下全部内容。将不可恢复。您确认要删除\"节日问候\"吗?"_s});
    // Only acct's row in 1 is removed; the guest row in 1 stays in the table but is no longer
    // listed, and the list shows acct's own rows newest first.
    QCOMPARE(listed(), (QStringList{u"own at root"_s, u"own in 2"_s}));
    QCOMPARE(db().scalar(u"SELECT group_concat(msg) FROM mbsms ORDER BY id"_s).toString(),
             u"guest in 1,own in 2,own at root"_s);
    // Both categories are removed, including guest category 2 under 1, yet its phrase own in 2 is
    // kept.
    QCOMPARE(db().scalar(u"SELECT COUNT(*) FROM mb"_s).toInt(), 0);
    QVERIFY(!page()->categories()->treeUtils().NodeById(1));

    // The root: its own phrases go, the category tree refuses quietly.
    selectCategory(0);
    page()->categories()->deleteCategory();
    QCOMPARE(listed(), QStringList{u"own in 2"_s});
    // One more message box is recorded, and the root node stays in the tree.
    QCOMPARE(m_boxes->texts().size(), 2);
    QVERIFY(page()->categories()->treeUtils().RootNode());
}

void tst_PhrasesPage::deletePhraseGoneMeanwhile()
{
    add(u"acct"_s, 0, u"first"_s);
    const qint64 guest = add(u"guest"_s, 0, u"shared"_s);
    add(u"acct"_s, 0, u"last"_s);
    showPhrases();
    // Another connection deletes the listed phrase first.
    std::unique_ptr<Database> other = db().sibling();
    other->exec(u"DELETE FROM mbsms WHERE id = ?"_s, {guest});
    selectRow(1);
    page()->usePhrase(); // gone: nothing to use
    QCOMPARE(m_shell->main->currentPage(), page());
    // Deleting the missing row shows no message; the list is reloaded without it.
    QTest::mouseClick(child<QPushButton>(u"btde"_s), Qt::LeftButton);
    QCOMPARE(listed(), (QStringList{u"last"_s, u"first"_s}));
    QVERIFY(m_boxes->texts().isEmpty());

    // "删除" on a guest phrase removes it for every account.
    const qint64 shared = add(u"guest"_s, 0, u"shared again"_s);
    // Reselecting the root reloads the list, so the new guest row is row 0.
    selectCategory(0);
    selectRow(0);
    // Menu action 4 is the delete entry.
    page()->gridMenu()->actions().at(4)->trigger();
    QCOMPARE(db().scalar(u"SELECT COUNT(*) FROM mbsms WHERE id = ?"_s, {shared}).toInt(), 0);
    QCOMPARE(listed(), (QStringList{u"last"_s, u"first"_s}));
}

// QTEST_MAIN creates a QApplication, which the widgets need.
QTEST_MAIN(tst_PhrasesPage)
#include "tst_phrases_page.moc"
