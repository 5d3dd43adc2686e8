// The windows as screen readers and keyboard users meet them: every control named and given
// a role through the accessibility interfaces, value labels reading their values, the pages
// reached by keys, dialogs answering Enter and Escape, menus opened with the menu key, and
// the main path - log-in, numbers, text, send, sent records - done with key presses only.

#include "addressbook/import_window.h"
#include "app/login_window.h"
#include "app/main_window.h"
#include "app/registration_window.h"
#include "app/shell_harness.h"
#include "app/startup.h"
#include "common/install_config.h"
#include "common/message_box.h"
#include "common/value_label.h"
#include "phrases/add_phrase_window.h"
#include "phrases/phrases_page.h"
#include "records/send_statistics_window.h"
#include "records/sent_records_model.h"
#include "records/sent_records_page.h"
#include "send/number_check_window.h"
#include "send/recipient_list.h"
#include "send/send_page.h"
#include "store/schema.h"
#include "support/accessibility_bus.h"
#include "support/find_child.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QTreeWidget>

#include <chrono>
#include <functional>
#include <map>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Page = TForm2::Page;

namespace {

constexpr int kSlow = 20000; // a send job and a listing on a loaded machine

// What is wrong with `window` for a screen reader: a control the keyboard reaches without a
// name or a role, a value control whose name does not carry the value it shows.
QStringList Audit(QWidget* window)
{
    QStringList problems;
    std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* node) {
        auto* widget = qobject_cast<QWidget*>(node->object());
        const QAccessible::State state = node->state();
        if (widget && !state.invisible) {
            const QString where =
                window->objectName() + u'/' +
                (widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                                : widget->objectName());
            const QString name = node->text(QAccessible::Name);
            // a box's own editor (a date box's text) speaks for the box
            const bool proxy = widget->parentWidget() && widget->parentWidget()->focusProxy() == widget;
            if (state.focusable && !proxy) {
                if (name.trimmed().isEmpty())
                    problems.append(where + u": no name"_s);
                if (node->role() == QAccessible::NoRole || node->role() == QAccessible::Client)
                    problems.append(where + u": no role"_s);
            }
            if (ShowsValue(widget)) {
                const auto* label = qobject_cast<QLabel*>(widget);
                const QString shown = label ? label->text() : qobject_cast<QLineEdit*>(widget)->text();
                if (!name.contains(shown))
                    problems.append(where + u": reads \""_s + name + u"\", shows \""_s + shown + u'"');
            }
        }
        // the items of lists, tables and trees read their own texts
        const QAccessible::Role role = node->role();
        if (role == QAccessible::Table || role == QAccessible::Tree || role == QAccessible::List ||
            role == QAccessible::ComboBox)
            return;
        for (int i = 0; i < node->childCount(); ++i) {
            if (QAccessibleInterface* child = node->child(i))
                walk(child);
        }
    };
    walk(QAccessible::queryAccessibleInterface(window));
    return problems;
}

QString AccessibleName(QWidget* widget)
{
    return QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name);
}

void Activate(QWidget* window)
{
    window->show();
    window->raise();
    window->activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), window);
}

// Name changes an assistive tool heard.
QList<QObject*>* g_renamed = nullptr;
void Listen(QAccessibleEvent* event)
{
    if (g_renamed && event->type() == QAccessible::NameChanged)
        g_renamed->append(event->object());
}

} // namespace

class TestAccessibility : public QObject
{
    Q_OBJECT

    std::unique_ptr<ShellHarness> m_harness;
    std::unique_ptr<ShellWindows> m_shell;

    TForm1* login() const { return m_shell->login.get(); }
    TForm2* mainWindow() const { return m_shell->main.get(); }
    template <typename T = QWidget> T* child(QWidget* in, const QString& name) const { return ChildOf<T>(in, name); }
    QWidget* focused() const { return QApplication::focusWidget(); }

    // Keys to the widget that has the keyboard focus, as the desktop delivers them.
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QWidget* target = focused();
        QVERIFY2(target, "nothing has the keyboard focus");
        QTest::keyClick(target, key, modifiers);
    }
    void type(const QString& text)
    {
        QWidget* target = focused();
        QVERIFY2(target, "nothing has the keyboard focus");
        QTest::keyClicks(target, text);
    }
    // Tab until `name` has the focus; fails after `limit` presses.
    void tabTo(const QString& name, int limit = 40)
    {
        for (int i = 0; i < limit && (!focused() || focused()->objectName() != name); ++i)
            key(Qt::Key_Tab);
        QVERIFY2(focused() && focused()->objectName() == name, qPrintable(u"Tab never reached "_s + name));
    }

    void start()
    {
        m_shell = CreateShellWindows();
        login()->setStartsUpdateCheck(false);
        m_shell->sendPage->setJobPause(0ms);
        m_shell->sendPage->setNewsDelay(1h);
        Activate(login());
    }
    // The log-in typed: account, Enter, password, Enter.
    void logInByKeys()
    {
        QCOMPARE(focused()->objectName(), u"uid"_s);
        type(u"demo"_s);
        key(Qt::Key_Return);
        QCOMPARE(focused()->objectName(), u"pwd"_s);
        type(u"demo123"_s);
        key(Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(mainWindow()->isVisible(), kSlow);
        QCOMPARE(mainWindow()->currentPage(), m_shell->sendPage);
        Activate(mainWindow());
    }

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init()
    {
        m_harness = std::make_unique<ShellHarness>();
        QVERIFY(m_harness->listening());
        m_harness->sim.setAccount(u"demo"_s, u"demo123"_s, 1000);
        CreateDatabaseFile(m_harness->dir.filePath(u"db.db"_s), InstallConfig::current().databasePassword);
        start();
    }

    void cleanup()
    {
        QAccessible::installUpdateHandler(nullptr);
        g_renamed = nullptr;
        m_shell.reset();
        m_harness.reset();
    }

    // Every page and window walked through the accessibility interfaces.
    void everyControlNamed()
    {
        QStringList problems = Audit(login());
        logInByKeys();
        for (int page = 0; page < TForm2::kPageCount; ++page) {
            mainWindow()->ShowPage(mainWindow()->page(Page(page)), TForm2::markerXOf(Page(page)));
            problems += Audit(mainWindow());
        }
        const QList<QWidget*> windows = {
            m_shell->registrationWindow.data(),         m_shell->importWindow,
            m_shell->phrasesPage->addWindow(),          m_shell->sendPage->openNumberCheck(),
            m_shell->sentRecordsPage->openStatistics(),
        };
        for (QWidget* window : windows) {
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window));
            problems += Audit(window);
            window->hide();
        }
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
    }

    // The figures a user must hear read as caption, value and unit, and a screen reader
    // hears of each new value.
    void valueLabelsReadTheirValues()
    {
        logInByKeys();
        TForm3* send = m_shell->sendPage;
        // Under a screen reader's bus, each new value is announced as a new name.
        const bool listening = AccessibilityBusActive();
        QList<QObject*> renamed;
        g_renamed = &renamed;
        QAccessible::installUpdateHandler(&Listen);

        QCOMPARE(AccessibleName(child(send, u"money"_s)), u"余额 1000 条"_s);
        send->recipients().SetText(u"13800000001\r\n13800000002"_s);
        QCOMPARE(AccessibleName(child(send, u"hm"_s)), u"号码个数 2"_s);
        QVERIFY(!listening || renamed.contains(child(send, u"hm"_s)));
        child(send, u"txt"_s)->setFocus();
        type(u"hello"_s);
        QCOMPARE(AccessibleName(child(send, u"zf"_s)), u"字符数 5"_s);
        QCOMPARE(AccessibleName(child(send, u"sendno"_s)), u"将分成 1 条发送"_s);
        auto* cost = child<QLabel>(send, u"cost"_s);
        QVERIFY(cost->text().contains(u"余额 1000 条"_s));
        QCOMPARE(AccessibleName(cost), cost->text());
        QCOMPARE(child(send, u"money"_s)->objectName(), u"money"_s);

        QWidget* contacts = mainWindow()->page(Page::Contacts);
        mainWindow()->ShowPage(static_cast<PageWidget*>(contacts), TForm2::markerXOf(Page::Contacts));
        QTRY_COMPARE(AccessibleName(child(contacts, u"allmobno"_s)), u"共 0 条"_s);
        QCOMPARE(AccessibleName(child(contacts, u"selmobno"_s)), u"选中 0 条记录"_s);
    }

    // The header's buttons in the tab chain, Ctrl+1 … Ctrl+6 for the pages, a visible
    // focus, and Tab through the send page in the order it is seen.
    void pagesByKeyboard()
    {
        logInByKeys();
        const QStringList header = {u"Image30"_s, u"Image28"_s, u"Image27"_s, u"Image26"_s, u"Image25"_s, u"Image24"_s};
        QWidget* first = child(mainWindow(), header.first());
        first->setFocus(Qt::TabFocusReason);
        const QImage focusedLook = first->grab().toImage();
        for (qsizetype i = 1; i < header.size(); ++i) {
            key(Qt::Key_Tab);
            QCOMPARE(focused()->objectName(), header.at(i));
        }
        QVERIFY2(first->grab().toImage() != focusedLook, "the focus does not show on a page button");
        for (int page = TForm2::kPageCount - 1; page >= 0; --page) {
            key(Qt::Key(Qt::Key_1 + page), Qt::ControlModifier);
            QCOMPARE(mainWindow()->currentPage(), mainWindow()->page(Page(page)));
            QCOMPARE(mainWindow()->markerX(), TForm2::markerXOf(Page(page)));
            QVERIFY(focused() && mainWindow()->currentPage()->isAncestorOf(focused()));
        }

        child(m_shell->sendPage, u"mob"_s)->setFocus(Qt::TabFocusReason);
        const QStringList order = {
            u"inmob"_s,          u"LbSpeedButton1"_s, u"LbSpeedButton3"_s, u"LbSpeedButton2"_s, u"LbSpeedButton5"_s,
            u"LbSpeedButton6"_s, u"LbSpeedButton8"_s, u"LbSpeedButton7"_s, u"btcheck"_s,        u"txt"_s,
            u"StaticText1"_s,    u"btfdy"_s,          u"dsfs"_s,           u"btsend"_s}; // the time picker is reached
                                                                                         // once 定时发送 is ticked
        for (const QString& name : order) {
            key(Qt::Key_Tab);
            QCOMPARE(focused()->objectName(), name);
        }
    }

    // Every page's controls are all reached by Tab from the page's first one.
    void tabReachesEveryControl()
    {
        logInByKeys();
        for (int page = 0; page < TForm2::kPageCount; ++page) {
            key(Qt::Key(Qt::Key_1 + page), Qt::ControlModifier);
            PageWidget* shown = mainWindow()->currentPage();
            QSet<QWidget*> reached;
            for (int i = 0; i < 120; ++i) {
                reached.insert(focused());
                key(Qt::Key_Tab);
            }
            for (QWidget* control : shown->findChildren<QWidget*>()) {
                const bool reachable = control->isVisible() && control->isEnabled() &&
                                       (control->focusPolicy() & Qt::TabFocus) && !control->focusProxy();
                if (reachable && !(control->parentWidget() && control->parentWidget()->focusProxy() == control))
                    QVERIFY2(reached.contains(control),
                             qPrintable(shown->caption() + u": Tab never reaches "_s + control->objectName() + u' ' +
                                        QString::fromLatin1(control->metaObject()->className())));
            }
        }
    }

    // Enter does what the default button does, Escape what the close button does.
    void dialogsAnswerEnterAndEscape_data()
    {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("defaultButton");
        QTest::addColumn<bool>("enter");
        const struct
        {
            const char* name;
            QString window;
            QString defaultButton;
        } dialogs[] = {
            {"registration", u"registration"_s, u"LbSpeedButton1"_s},
            {"import", u"import"_s, u"LbSpeedButton1"_s},
            {"add phrase", u"add phrase"_s, u"btadd"_s},
            {"number check", u"number check"_s, u"btclose"_s},
            {"statistics", u"statistics"_s, u"btrefresh"_s},
        };
        for (const auto& d : dialogs) {
            QTest::addRow("%s, Enter", d.name) << d.window << d.defaultButton << true;
            QTest::addRow("%s, Escape", d.name) << d.window << d.defaultButton << false;
        }
    }

    void dialogsAnswerEnterAndEscape()
    {
        QFETCH(QString, window);
        QFETCH(QString, defaultButton);
        QFETCH(bool, enter);
        logInByKeys();
        const std::map<QString, std::function<QDialog*()>> windows = {
            {u"registration"_s, [this] { return m_shell->registrationWindow.data(); }},
            {u"import"_s, [this] { return m_shell->importWindow; }},
            {u"add phrase"_s, [this] { return m_shell->phrasesPage->addWindow(); }},
            {u"number check"_s, [this] { return m_shell->sendPage->openNumberCheck(); }},
            {u"statistics"_s, [this] { return m_shell->sentRecordsPage->openStatistics(); }},
        };
        QPointer<QDialog> dialog = windows.at(window)();
        Activate(dialog);
        if (!enter) {
            key(Qt::Key_Escape);
            QTRY_VERIFY(!dialog || !dialog->isVisible());
            return;
        }
        // Enter from a control that takes no Enter of its own (not a button, which presses
        // itself, nor a text of several lines), else from the window
        auto* button = child<QPushButton>(dialog, defaultButton);
        QWidget* control = dialog;
        for (QWidget* w = dialog->nextInFocusChain(); w != dialog; w = w->nextInFocusChain()) {
            if (dialog->isAncestorOf(w) && w->isVisible() && (w->focusPolicy() & Qt::TabFocus) &&
                !qobject_cast<QAbstractButton*>(w) && !qobject_cast<QPlainTextEdit*>(w)) {
                control = w;
                break;
            }
        }
        QTRY_VERIFY(control->isEnabled() && button->isEnabled()); // a check or a listing may hold them
        control->setFocus(Qt::TabFocusReason);
        QVERIFY(button->isDefault());
        bool clicked = false;
        connect(button, &QPushButton::clicked, dialog, [&clicked] { clicked = true; });
        key(Qt::Key_Return);
        QVERIFY(clicked);
    }

    // The menu key and Shift+F10 open the category tree's menu and the phrase grid's.
    void menuKeyOpensTreeMenus()
    {
        logInByKeys();
        for (const auto page : {Page::Contacts, Page::Phrases}) {
            key(Qt::Key(Qt::Key_1 + int(page)), Qt::ControlModifier);
            auto* tree = child<QTreeWidget>(mainWindow()->currentPage(), u"tv1"_s);
            QTRY_VERIFY(tree->topLevelItemCount() > 0);
            tree->setFocus(Qt::TabFocusReason);
            tree->setCurrentItem(tree->topLevelItem(0));
            for (const QKeyCombination combination :
                 {QKeyCombination(Qt::Key_Menu), QKeyCombination(Qt::ShiftModifier, Qt::Key_F10)}) {
                key(combination.key(), combination.keyboardModifiers());
                QMenu* menu = nullptr;
                QTRY_VERIFY((menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())));
                // at the current item, not at the mouse pointer
                const QPoint itemCentre = tree->visualItemRect(tree->currentItem()).center();
                QCOMPARE(menu->pos(), tree->viewport()->mapToGlobal(itemCentre));
                QTest::keyClick(menu, Qt::Key_Escape);
                QTRY_VERIFY(!menu->isVisible());
            }
        }
    }

    // Log-in, numbers pasted, a text typed, sent against the stand-in gateway, the sent
    // records opened: with key presses only.
    void sendPathByKeysOnly()
    {
        logInByKeys();
        // From the send page's first control to the number box.
        key(Qt::Key_1, Qt::ControlModifier);
        tabTo(u"mob"_s);
        QGuiApplication::clipboard()->setText(u"13800000001\n13800000002\n13800000003"_s);
        key(Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(m_shell->sendPage->recipients().Count(), 3);
        tabTo(u"txt"_s);
        type(u"Meeting at 3pm"_s);
        key(Qt::Key_G, Qt::AltModifier); // (&G)发送短信
        QTRY_VERIFY_WITH_TIMEOUT(!m_shell->sendPage->isJobRunning() && m_shell->sendPage->recipients().IsEmpty(),
                                 kSlow);
        QCOMPARE(AccessibleName(child(m_shell->sendPage, u"money"_s)), u"余额 997 条"_s);
        QCOMPARE(AccessibleName(child(m_shell->sendPage, u"hm"_s)), u"号码个数 0"_s);
        QVERIFY2(m_harness->boxes.entries().isEmpty(), qPrintable(m_harness->boxes.texts().join(u'\n')));

        key(Qt::Key_3, Qt::ControlModifier);
        QCOMPARE(mainWindow()->currentPage(), m_shell->sentRecordsPage);
        QTRY_VERIFY_WITH_TIMEOUT(m_shell->sentRecordsPage->model()->rowCount() == 1, kSlow);
        QVERIFY(m_shell->sentRecordsPage->isAncestorOf(focused()));
    }
};

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
