/*
 * Exercises the number-import dialog TForm9 by typing into its Edit1 line edit and clicking its
 * buttons with QTest. A MessageBoxRecorder captures each message box instead of showing it, and
 * the rows that land in the telbook table of a fresh StoreFixture store are checked. Most tests go
 * through importFile, which fills the path, clicks a button, then spins the event loop until
 * isImporting() turns false. In contacts mode the import writes telbook rows and emits
 * contactsImported. In send-page mode it emits numbersExtracted and stores nothing.
 */
#include "addressbook/import_window.h"
#include "common/file_dialog.h"
#include "common/message_box.h"
#include "send/recipient_list.h"
#include "store/store_fixture.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {
// Resolves a fixture name against the FIXTURES directory, which the build supplies as a string
// literal; the name is taken as UTF-8 because fixture names may hold non-ASCII characters.
QString Fixture(const char* name)
{
    return QStringLiteral(FIXTURES "/") + QString::fromUtf8(name);
}
} // namespace

class tst_ImportWindow : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void modeShowsItsButton_data();
    void modeShowsItsButton();
    void emptyPathWarns();
    void browseFillsThePath();
    void contactsImport_data();
    void contactsImport();
    void sendPageModeAppendsNumbers();
    void importCannotStartTwice();
    void closeDuringImportCancels();

private:
    QPushButton* button(const char* name) { return m_window->findChild<QPushButton*>(QString::fromLatin1(name)); }
    void importFile(const QString& path, const char* buttonName);
    // Counts every telbook row whatever its account or category; contactsImport narrows the count
    // by uid and tid separately.
    qint64 storedRows() { return m_db->scalar(u"SELECT count(*) FROM telbook"_s).toLongLong(); }

    std::unique_ptr<StoreFixture> m_store;
    std::unique_ptr<Database> m_db;
    std::unique_ptr<TForm9> m_window;
    std::unique_ptr<MessageBoxRecorder> m_boxes;
};

// Runs before every test function and every data row, so each row starts with an empty store and
// no recorded boxes. The recorder exists before the window so that no box can escape it.
void tst_ImportWindow::init()
{
    m_store = std::make_unique<StoreFixture>();
    m_db = m_store->connect();
    m_boxes = std::make_unique<MessageBoxRecorder>();
    m_window = std::make_unique<TForm9>(*m_db);
    // The surrounding spaces are deliberate: contactsImport expects the stored uid to be 'demo',
    // which checks that the window trims the account id.
    m_window->setAccountId(u" demo "_s);
    m_window->setCategoryId(7);
}

// Tears down in reverse order of init; the window goes first because it was built from a reference
// to *m_db.
void tst_ImportWindow::cleanup()
{
    m_window.reset();
    m_boxes.reset();
    m_db.reset();
    m_store.reset();
}

void tst_ImportWindow::importFile(const QString& path, const char* buttonName)
{
    m_window->show();
    auto* edit = m_window->findChild<QLineEdit*>(u"Edit1"_s);
    // Pads the path with spaces so each import also checks that the window trims it. For
    // emptyPathWarns the " " argument becomes four spaces, which trims to an empty path.
    edit->setText(u"  "_s + path + u" "_s);
    QTest::mouseClick(button(buttonName), Qt::LeftButton);
    // The import runs while the event loop turns; QTRY polls until it reports done, for at most
    // 20000 ms.
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->isImporting(), 20000);
}

// Both an empty mode and "form4" show only LbSpeedButton1; only "form3" shows LbSpeedButton2.
void tst_ImportWindow::modeShowsItsButton_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("sendPage");
    QTest::newRow("start (empty)") << QString() << false;
    QTest::newRow("contacts page") << u"form4"_s << false;
    QTest::newRow("send page") << u"form3"_s << true;
}

void tst_ImportWindow::modeShowsItsButton()
{
    QFETCH(QString, mode);
    QFETCH(bool, sendPage);
    m_window->setMode(mode);
    m_window->show();
    QCOMPARE(button("LbSpeedButton1")->isVisible(), !sendPage);
    QCOMPARE(button("LbSpeedButton2")->isVisible(), sendPage);
    QCOMPARE(m_window->windowTitle(), u"导入号码"_s);
    QVERIFY(m_window->isModal());
    // An equal minimum and maximum size means the dialog cannot be resized.
    QCOMPARE(m_window->minimumSize(), m_window->maximumSize());
}

// Each import button refuses a blank path with exactly one warning and leaves the dialog open.
void tst_ImportWindow::emptyPathWarns()
{
    for (const char* name : {"LbSpeedButton1", "LbSpeedButton2"}) {
        // Picks the mode that matches the button: a name ending in '2' selects the send page.
        m_window->setMode(QString::fromLatin1(name).endsWith(u'2') ? TForm9::kSendPageMode : TForm9::kContactsMode);
        importFile(u" "_s, name);
        QCOMPARE(m_boxes->entries().size(), 1);
        QCOMPARE(m_boxes->entries()[0].kind, MessageBoxes::Kind::Warning);
        QCOMPARE(m_boxes->entries()[0].caption, u"警告"_s);
        QCOMPARE(m_boxes->entries()[0].text, u"请正确选择相关路径！"_s);
        QVERIFY(m_window->isVisible());
        // Clears the recorder so the next button's box is counted from zero.
        m_boxes->clear();
    }
}

// Only one answer is queued, so the second browse finds none and acts as a cancelled dialog; the
// earlier path must survive it.
void tst_ImportWindow::browseFillsThePath()
{
    FileDialogRecorder dialogs;
    dialogs.queueAnswer(u"/tmp/联系人.xlsx"_s);
    m_window->setFileFilter(TForm9::ContactsFileFilter());
    m_window->show();
    QTest::mouseClick(button("btsch"), Qt::LeftButton);
    QCOMPARE(m_window->findChild<QLineEdit*>(u"Edit1"_s)->text(), u"/tmp/联系人.xlsx"_s);
    QCOMPARE(dialogs.entries().size(), 1);
    QCOMPARE(dialogs.entries()[0].caption, u"请选择相应的Excel文件"_s);
    for (const QString& pattern : {u"*.xls"_s, u"*.xlsx"_s, u"*.csv"_s, u"*.vcf"_s})
        QVERIFY(dialogs.entries()[0].filter.contains(pattern));
    // Cancelled: the path stays.
    QTest::mouseClick(button("btsch"), Qt::LeftButton);
    QCOMPARE(m_window->findChild<QLineEdit*>(u"Edit1"_s)->text(), u"/tmp/联系人.xlsx"_s);
}

// The kind is carried as an int and compared as an int in contactsImport. A success closes the
// dialog. A data error keeps the dialog open and keeps the rows stored before the failing row, as
// the longcell case shows with 2 rows. A reader error shows the reader's own message in an Error
// box.
void tst_ImportWindow::contactsImport_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<qint64>("stored");
    QTest::addColumn<int>("boxKind");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("closed");

    const QString failed = u"导入数据出错！请检查文件的格式是否正确！"_s;
    QTest::newRow("workbook") << Fixture("contacts.xls") << qint64(7) << int(MessageBoxes::Kind::Warning)
                              << u"导入提示"_s << u"数据导入成功!"_s << true;
    QTest::newRow("vcard") << Fixture("contacts-21.vcf") << qint64(1) << int(MessageBoxes::Kind::Warning)
                           << u"导入提示"_s << u"数据导入成功!"_s << true;
    QTest::newRow("row 2 empty: nothing added")
        << Fixture("offset.xlsx") << qint64(0) << int(MessageBoxes::Kind::Information) << u"提示信息"_s << failed
        << false;
    QTest::newRow("failing row: rows before stay")
        << Fixture("longcell.xlsx") << qint64(2) << int(MessageBoxes::Kind::Information) << u"提示信息"_s << failed
        << false;
    QTest::newRow("zip bomb: the reader's text")
        << Fixture("bomb.xlsx") << qint64(0) << int(MessageBoxes::Kind::Error) << u"Quillo"_s
        << u"无法读取该工作簿：工作表太大，超出了可以导入的范围。"_s << false;
    QTest::newRow("not a workbook") << Fixture("not-a-workbook.xls") << qint64(0) << int(MessageBoxes::Kind::Error)
                                    << u"Quillo"_s << u"无法读取该工作簿：文件已损坏或不是 Excel 工作簿。"_s << false;
}

void tst_ImportWindow::contactsImport()
{
    QFETCH(QString, file);
    QFETCH(qint64, stored);
    QFETCH(int, boxKind);
    QFETCH(QString, caption);
    QFETCH(QString, text);
    QFETCH(bool, closed);

    // The spy is attached before the click, so a signal emitted during the import is not missed.
    QSignalSpy imported(m_window.get(), &TForm9::contactsImported);
    importFile(file, "LbSpeedButton1");
    QCOMPARE(m_boxes->entries().size(), 1);
    QCOMPARE(int(m_boxes->entries()[0].kind), boxKind);
    QCOMPARE(m_boxes->entries()[0].caption, caption);
    QCOMPARE(m_boxes->entries()[0].text, text);
    QCOMPARE(m_window->isVisible(), !closed);
    QCOMPARE(storedRows(), stored);
    // contactsImported fires once, and only when at least one row was stored; its first argument
    // is the stored count.
    QCOMPARE(imported.size(), stored > 0 ? 1 : 0);
    if (stored > 0) {
        QCOMPARE(imported[0][0].value<qsizetype>(), stored);
        // Every stored row carries the trimmed account "demo" and category 7 set in init.
        QCOMPARE(m_db->scalar(u"SELECT count(*) FROM telbook WHERE uid = 'demo' AND tid = 7"_s).toLongLong(), stored);
        QVERIFY(m_window->findChild<QLabel*>(u"lblProgress"_s)->text().contains(QString::number(stored)));
    }
}

void tst_ImportWindow::sendPageModeAppendsNumbers()
{
    RecipientList list;
    list.AppendLine(u"13000000000");
    // Uses &list as the context object, so the connection is dropped when list goes out of scope.
    connect(m_window.get(), &TForm9::numbersExtracted, &list, [&list](const QStringList& numbers) {
        for (const QString& number : numbers)
            list.AppendLine(number);
    });
    m_window->setMode(TForm9::kSendPageMode);
    importFile(Fixture("offset.xls"), "LbSpeedButton2");
    QCOMPARE(m_boxes->texts(), QStringList{u"数据导入成功!"_s});
    QVERIFY(!m_window->isVisible());
    // The six numbers from offset.xls follow the existing line, each line ended by CRLF except the
    // last.
    QCOMPARE(list.Text(), u"13000000000\r\n13800000001\r\n13800000002\r\n13800000003\r\n13800000004\r\n"
                          u"13800000005\r\n13800000006"_s);
    QCOMPARE(storedRows(), 0);
}

void tst_ImportWindow::importCannotStartTwice()
{
    m_window->show();
    m_window->findChild<QLineEdit*>(u"Edit1"_s)->setText(Fixture("contacts.xlsx"));
    QTest::mouseClick(button("LbSpeedButton1"), Qt::LeftButton);
    QVERIFY(m_window->isImporting());
    QVERIFY(!button("LbSpeedButton1")->isEnabled());
    QMetaObject::invokeMethod(button("LbSpeedButton1"), &QPushButton::click);
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->isImporting(), 20000);
    QCOMPARE(storedRows(), 7);
    QCOMPARE(m_boxes->texts(), QStringList{u"数据导入成功!"_s});
}

// Writes 50000 CSV lines so the import is still running when close() is called. The close only
// cancels, storing no rows; the dialog stays open, and LbSpeedButton3 turns from the cancel label
// back to the close label, which then hides the dialog.
void tst_ImportWindow::closeDuringImportCancels()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"many.csv"_s);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    for (int i = 0; i < 50000; ++i)
        file.write(QByteArray::number(13800000000LL + i) + ",姓名\r\n");
    file.close();

    m_window->show();
    m_window->findChild<QLineEdit*>(u"Edit1"_s)->setText(path);
    QTest::mouseClick(button("LbSpeedButton1"), Qt::LeftButton);
    QCOMPARE(button("LbSpeedButton3")->text(), u"取消导入"_s);
    QVERIFY(button("LbSpeedButton3")->isEnabled());
    m_window->close(); // the close box: asks the import to stop, the window stays
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->isImporting(), 20000);
    QVERIFY(m_window->isVisible());
    QCOMPARE(m_boxes->texts(), QStringList{u"导入已取消，没有导入任何号码。"_s});
    QCOMPARE(storedRows(), 0);
    QCOMPARE(button("LbSpeedButton3")->text(), u"关闭"_s);
    QTest::mouseClick(button("LbSpeedButton3"), Qt::LeftButton);
    QVERIFY(!m_window->isVisible());
}

// QTEST_MAIN creates a QApplication, which the widgets need.
QTEST_MAIN(tst_ImportWindow)
#include "tst_import_window.moc"
