// quillo-screenshots: renders the shell's windows offscreen with QWidget::grab().
//
//   quillo-screenshots OUTPUT_FOLDER
//   QT_SCALE_FACTOR=2 quillo-screenshots OUTPUT_FOLDER    (a screen at 200 %)
//
// The windows are the program's own, created as the program creates them, in a
// temporary program folder with a remembered account; the send page sends its job and
// reads its news from the stand-in gateway on this machine.

#include "addressbook/contacts_model.h"
#include "addressbook/contacts_page.h"
#include "addressbook/import_window.h"
#include "app/copy_to_team_window.h"
#include "app/login_window.h"
#include "app/main_window.h"
#include "app/quillo_application.h"
#include "app/registration_window.h"
#include "app/settings.h"
#include "app/startup.h"
#include "common/install_config.h"
#include "common/program_folder.h"
#include "gateway_sim.h"
#include "phrases/add_phrase_window.h"
#include "phrases/phrases_model.h"
#include "phrases/phrases_page.h"
#include "records/send_statistics_window.h"
#include "records/sent_records_model.h"
#include "records/sent_records_page.h"
#include "replies/replies_model.h"
#include "replies/replies_page.h"
#include "send/number_check_window.h"
#include "send/send_page.h"
#include "store/database.h"
#include "store/opt_out_list.h"
#include "store/schema.h"
#include "store_ui/category_tree_panel.h"
#include "store_ui/tree_utils.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTextStream>
#include <QTreeWidget>

using namespace Qt::StringLiterals;

namespace {

QTextStream& err()
{
    static QTextStream stream(stderr);
    return stream;
}

// The window as the desktop shows it: what its mask leaves out is transparent.
QImage capture(QWidget* window)
{
    // No keyboard focus ring on whatever took the focus first.
    if (QWidget* focused = QApplication::focusWidget())
        focused->clearFocus();
    QCoreApplication::processEvents();
    QImage image = window->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    // At a scale factor (QT_SCALE_FACTOR=2) the picture has more pixels than the window.
    const qreal ratio = image.devicePixelRatio();
    const QRegion mask = window->mask();
    if (!mask.isEmpty()) {
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (!mask.contains(QPoint(int(x / ratio), int(y / ratio))))
                    image.setPixel(x, y, qRgba(0, 0, 0, 0));
            }
        }
    }
    return image;
}

bool save(const QImage& image, const QString& folder, const QString& name)
{
    const QString path = QDir(folder).filePath(name);
    if (!image.save(path)) {
        err() << u"quillo-screenshots: cannot write "_s << path << Qt::endl;
        return false;
    }
    err() << path << Qt::endl;
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QuilloApplication app(argc, argv);
    if (app.arguments().size() != 2) {
        err() << u"usage: quillo-screenshots OUTPUT_FOLDER"_s << Qt::endl;
        return 2;
    }
    const QString output = app.arguments().at(1);
    if (!QDir().mkpath(output)) {
        err() << u"quillo-screenshots: cannot create "_s << output << Qt::endl;
        return 1;
    }

    QTemporaryDir programFolder;
    if (!programFolder.isValid())
        return 1;
    SetProgramFolderForTesting(programFolder.path());
    GatewaySim sim;
    if (!sim.listen()) {
        err() << u"quillo-screenshots: stand-in gateway: "_s << sim.errorString() << Qt::endl;
        return 1;
    }
    sim.setAccount(u"demo"_s, u"demo"_s, 50000);
    sim.setNewsText(
        u"【通知】春节期间短信通道正常运行。<br>【提醒】营销短信请在 8:00-20:00 发送，并在末尾加\"退订回T\"。"_s);
    InstallConfig::setCurrent(sim.installConfig());
    // The installation brings the database; the send job records its batches there.
    CreateDatabaseFile(QDir(programFolder.path()).filePath(u"db.db"_s), InstallConfig::current().databasePassword);
    WriteSetting(u"login"_s, u"uid"_s, u"demo"_s);

    const std::unique_ptr<ShellWindows> shell = CreateShellWindows();
    TForm1* login = shell->login.get();
    TForm2* main = shell->main.get();
    login->setStartsUpdateCheck(false);
    bool ok = true;

    login->show();
    ok &= save(capture(login), output, u"login.png"_s);

    // The main window as a log-in leaves it, at a size that shows every part, with the send
    // page after a job of a few numbers.
    shell->account.uid = u"demo"_s;
    shell->account.pwd = u"demo"_s;
    shell->account.balance = u"50000"_s;
    main->setMessageText(u"尊敬的客户，您好！本周六全场八折，欢迎光临。"_s);
    login->hide();
    main->showAfterLogin();
    main->setGeometry(0, 0, 1000, 680);
    TForm3* send = shell->sendPage;
    auto* info = send->findChild<QPlainTextEdit*>(u"info"_s);
    for (QDeadlineTimer news(5000); info->toPlainText().isEmpty() && !news.hasExpired();)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // 12,001 numbers go out in three batches; the first picture is taken between them.
    QString numbers;
    for (int i = 0; i < 12001; ++i)
        numbers += u"1380%1\r\n"_s.arg(i, 7, 10, QChar(u'0'));
    send->recipients().SetText(numbers);
    send->setJobPause(std::chrono::milliseconds(1500));
    send->findChild<QPushButton*>(u"btsend"_s)->click();
    auto* log = send->findChild<QTextEdit*>(u"sendlog"_s);
    for (QDeadlineTimer first(30'000); !log->toPlainText().contains(u"第[ 1 ]次"_s) && !first.hasExpired();)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ok &= save(capture(main), output, u"send-during-job.png"_s);
    for (QDeadlineTimer job(60'000); send->isJobRunning() && !job.hasExpired();)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ok &= save(capture(main), output, u"send.png"_s);

    // A scheduled, personalised text with a word of keyword.txt underlined, before sending.
    {
        QFile keywords(QDir(programFolder.path()).filePath(u"keyword.txt"_s));
        if (keywords.open(QIODevice::WriteOnly))
            keywords.write("# words the gateway refuses\n发票\n");
        keywords.close();
        send->findChild<QPushButton*>(u"LbSpeedButton4"_s)->click(); // the last job's notice box
        send->recipients().SetText(u"13800138000\r\n13912345678\r\n15088886666\r\n"_s);
        main->setMessageText(u"{姓名}您好！年末对账单已寄出，如需发票请回复。"_s);
        send->findChild<QCheckBox*>(u"dsfs"_s)->setChecked(true);
        for (QDeadlineTimer settle(1000); !settle.hasExpired();)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        ok &= save(capture(main), output, u"send-scheduled.png"_s);
        send->findChild<QCheckBox*>(u"dsfs"_s)->setChecked(false);
        send->recipients().Clear();
        QFile::remove(keywords.fileName());
    }

    // The number check of a list gathered from several sources: repeats, fixed lines, a
    // name, numbers that do not exist, two that opted out.
    {
        QStringList mixed;
        for (int i = 0; i < 1800; ++i)
            mixed.append(u"1%1%2"_s.arg(QStringList{u"38"_s, u"39"_s, u"50"_s, u"86"_s}.at(i % 4))
                             .arg(i * 7919 % 100000000, 8, 10, QChar(u'0')));
        for (int i = 0; i < 120; ++i)
            mixed.append(mixed.at(i * 13));
        for (int i = 0; i < 60; ++i)
            mixed.append(u"0755%1"_s.arg(26000000 + i * 37));
        for (int i = 0; i < 17; ++i)
            mixed.append(u"123%1"_s.arg(i * 104729 % 100000000, 8, 10, QChar(u'0')));
        mixed.append(u"张经理13800138000"_s);
        mixed.append(u"+8613812345678"_s);
        send->setOptedOutSource([first = mixed.at(1), second = mixed.at(2)] { return QSet<QString>{first, second}; });
        send->recipients().SetText(mixed.join(u"\r\n"_s));
        NumberCheckWindow* check = send->openNumberCheck();
        for (QDeadlineTimer wait(60'000); check->isChecking() && !wait.hasExpired();)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        ok &= save(capture(check), output, u"number-check.png"_s);
        check->close();
        send->setOptedOutSource({});
        send->recipients().Clear();
    }

    // The sent-records page with a few more batches, the failed ones chosen for a re-send.
    // One of unknown outcome, and two scheduled for the next morning.
    for (int i = 1; i <= 6; ++i) {
        const QDateTime at = QDateTime::currentDateTime().addSecs(i * 1800);
        shell->database->exec(
            u"INSERT INTO send (uid, mobno, num, msg, tag, intime, otime) VALUES (?, ?, 2, ?, ?, ?, ?)"_s,
            {u"demo"_s, u"1370000%1001,1370000%1002"_s.arg(i), u"会员日提醒：本周%1全场满100减20。"_s.arg(i),
             i % 3 == 0 ? u"失败:余额不足"_s
             : i == 5   ? u"未知"_s
                        : u"成功:提交"_s,
             at.toString(u"yyyy-MM-dd HH:mm:ss"_s),
             i <= 2 ? QDateTime(at.date().addDays(1), QTime(9, 0)).toString(u"yyyy-MM-dd HH:mm:ss"_s) : QString()});
    }
    main->ShowPage(main->page(TForm2::Page::SentRecords), TForm2::markerXOf(TForm2::Page::SentRecords));
    TForm8* records = shell->sentRecordsPage;
    auto* tree = records->findChild<QTreeWidget*>(u"tv1"_s);
    tree->setCurrentItem(tree->topLevelItem(0));
    records->model()->setSelected(3, true);
    records->model()->setSelected(0, true);
    ok &= save(capture(main), output, u"sent-records.png"_s);

    // The statistics of the last 30 days, from a month of batches.
    {
        const QDate today = QDate::currentDate();
        for (int day = 0; day < 30; ++day) {
            const QString stamp = today.addDays(-day).toString(u"yyyy-MM-dd"_s) + u" 10:00:00"_s;
            const int sent = day % 7 == 5 || day % 7 == 6 ? 0 : 800 + (day * 337) % 1900;
            for (const auto& [tag, num] :
                 {std::pair{u"成功:提交"_s, sent}, std::pair{u"失败:网络"_s, sent / 12 + day % 3 * 20}}) {
                if (num > 0)
                    shell->database->exec(
                        u"INSERT INTO send (uid, mobno, num, msg, tag, intime) VALUES (?, '1', ?, ?, ?, ?)"_s,
                        {u"demo"_s, num, u"会员日提醒"_s, tag, stamp});
            }
        }
        SendStatisticsWindow* statistics = records->openStatistics();
        ok &= save(capture(statistics), output, u"send-statistics.png"_s);
        statistics->close();
    }

    // The replies page after a fetch: replies from two contacts and an unknown number, the
    // newest one shown in the detail fields.
    shell->database->exec(u"INSERT INTO telbook (mobno, tname, uid) VALUES ('13700001001', '王经理', 'demo'), "
                          u"('13700002001', '李小姐', 'demo')"_s);
    const QDateTime now = QDateTime::currentDateTime();
    sim.queueReply(u"demo"_s, u"13700001001"_s, u"收到，周六上午过去。"_s, u"106900010001"_s, now.addSecs(-300));
    sim.queueReply(u"demo"_s, u"13912345678"_s, u"请问活动到几号结束？"_s, u"106900010001"_s, now.addSecs(-120));
    sim.queueReply(u"demo"_s, u"13700002001"_s, u"好的 谢谢提醒，满100减20是否可以和会员折扣同时使用？"_s,
                   u"106900010002"_s, now.addSecs(-30));
    // An opt-out reply: its sender goes on the opt-out list and is marked.
    sim.queueReply(u"demo"_s, u"13955550123"_s, u"T"_s, u"106900010001"_s, now.addSecs(-10));
    TForm6* replies = shell->repliesPage;
    bool fetched = false;
    QObject::connect(replies, &TForm6::fetchFinished, replies, [&fetched] { fetched = true; });
    main->ShowPage(main->page(TForm2::Page::Replies), TForm2::markerXOf(TForm2::Page::Replies));
    replies->refresh();
    for (QDeadlineTimer fetch(10'000); !fetched && !fetch.hasExpired();)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    replies->model()->setSelected(1, true);
    ok &= save(capture(main), output, u"replies.png"_s);

    // The phrase library with nested categories and phrases, a category chosen; then the
    // add-phrase window over it.
    shell->database->exec(u"INSERT INTO mb (ID, PID, Caption, uid) VALUES (1, 0, '节日问候', 'demo'), "
                          u"(2, 1, '春节', 'demo'), (3, 1, '中秋', 'demo'), (4, 0, '促销活动', 'demo'), "
                          u"(5, 4, '会员日', 'guest'), (6, 0, '通知提醒', 'demo')"_s);
    const QStringList phraseTexts{
        u"新春快乐！感谢您一年来的支持，祝您阖家幸福、万事如意。"_s,
        u"春节期间（除夕至初三）门店休息，初四起正常营业。"_s,
        u"中秋佳节，月圆人团圆，祝您节日快乐！"_s,
        u"会员日全场八折，满100减20，欢迎光临。退订回T"_s,
        u"您预约的服务将于明天上午9:00开始，如需改期请回复本短信。"_s,
        u"您的订单已发货，快递单号请见会员中心。"_s,
    };
    const int phraseCategories[] = {2, 2, 3, 5, 6, 6};
    for (qsizetype i = 0; i < phraseTexts.size(); ++i)
        shell->database->exec(u"INSERT INTO mbsms (msg, tid, uid) VALUES (?, ?, 'demo')"_s,
                              {phraseTexts.at(i), phraseCategories[i]});
    TForm5* phrases = shell->phrasesPage;
    bool phraseTreeLoaded = false;
    QObject::connect(phrases->categories(), &CategoryTreePanel::treeLoaded, phrases,
                     [&phraseTreeLoaded] { phraseTreeLoaded = true; });
    main->ShowPage(main->page(TForm2::Page::Phrases), TForm2::markerXOf(TForm2::Page::Phrases));
    for (QDeadlineTimer tree(10'000); !phraseTreeLoaded && !tree.hasExpired();)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    phrases->findChild<QTableView*>(u"DBGrid1"_s)->setCurrentIndex(phrases->model()->index(0, 0));
    ok &= save(capture(main), output, u"phrases.png"_s);
    phrases->categories()->treeView()->setCurrentItem(phrases->categories()->treeUtils().NodeById(2));
    phrases->addPhrase();
    phrases->addWindow()->findChild<QPlainTextEdit*>()->setPlainText(u"元宵节快乐！祝您团团圆圆、甜甜蜜蜜。"_s);
    ok &= save(capture(phrases->addWindow()), output, u"add-phrase.png"_s);
    phrases->addWindow()->findChild<QPushButton*>(u"LbSpeedButton1"_s)->click();

    main->ShowPage(main->page(TForm2::Page::Maintenance), TForm2::markerXOf(TForm2::Page::Maintenance));
    ok &= save(capture(main), output, u"main-maintenance.png"_s);

    // The opt-out list: the reply's sender above and numbers added by hand.
    for (const QString& number : {u"13811112222"_s, u"13633334444"_s, u"15900001111"_s})
        OptOutList(*shell->database).Add(u"demo"_s, number);
    auto* maintenanceTree = shell->maintenancePage->findChild<QTreeWidget*>(u"tv1"_s);
    maintenanceTree->setCurrentItem(maintenanceTree->topLevelItem(0)->child(3));
    ok &= save(capture(main), output, u"optout.png"_s);

    // The contacts page: nested categories, the contacts of one of them, two rows ticked.
    shell->database->exec(u"INSERT INTO tel (ID, PID, Caption, uid) VALUES (1, 0, '客户', 'demo'), "
                          u"(2, 1, '华东区', 'demo'), (3, 2, '上海门店', 'demo'), (4, 2, '杭州门店', 'demo'), "
                          u"(5, 1, '华南区', 'demo'), (6, 0, '供应商', 'demo'), (7, 0, '同事', 'demo')"_s);
    const QStringList surnames = {u"王"_s, u"李"_s, u"张"_s, u"刘"_s, u"陈"_s, u"杨"_s, u"赵"_s, u"黄"_s};
    const QStringList titles = {u"经理"_s, u"女士"_s, u"先生"_s, u"店长"_s};
    for (int i = 0; i < 24; ++i) {
        shell->database->exec(
            u"INSERT INTO telbook (mobno, tname, othertel, memo, uid, tid) VALUES (?, ?, ?, ?, 'demo', ?)"_s,
            {u"1391234%1"_s.arg(5000 + i * 37), surnames.at(i % 8) + titles.at(i % 4),
             i % 3 == 0 ? u"021-6688%1"_s.arg(1000 + i) : u"微信 shop%1"_s.arg(i),
             i % 2 ? u"老客户，每月到店"_s : QString(), i < 12 ? 3 : (i < 18 ? 5 : 6)});
    }
    TForm4* contacts = shell->contactsPage;
    bool treeLoaded = false;
    QObject::connect(contacts->categoryPanel(), &CategoryTreePanel::treeLoaded, contacts,
                     [&treeLoaded] { treeLoaded = true; });
    main->ShowPage(main->page(TForm2::Page::Contacts), TForm2::markerXOf(TForm2::Page::Contacts));
    for (QDeadlineTimer load(10'000); !treeLoaded && !load.hasExpired();)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (QTreeWidgetItem* store = contacts->categoryPanel()->treeUtils().NodeById(3))
        contacts->categoryPanel()->treeView()->setCurrentItem(store);
    contacts->model()->setSelected(1, true);
    contacts->model()->setSelected(4, true);
    ok &= save(capture(main), output, u"contacts.png"_s);

    if (TForm11* registration = shell->registrationWindow) {
        registration->show();
        ok &= save(capture(registration), output, u"registration.png"_s);
        registration->hide();
    } else {
        err() << u"quillo-screenshots: no registration window in this build"_s << Qt::endl;
    }

    // The import window as the contacts page opens it, a workbook chosen.
    if (TForm9* import = shell->importWindow) {
        import->setMode(TForm9::kContactsMode);
        import->findChild<QLineEdit*>(u"Edit1"_s)->setText(u"D:/客户资料/2024年会员名单.xlsx"_s);
        import->show();
        ok &= save(capture(import), output, u"import.png"_s);
        import->hide();
    }

    // The maintenance page's copy into a team database, as it opens while the rows are counted.
    {
        const Database team(TeamConnection{u"host=team.invalid dbname=quillo"_s});
        CopyToTeamWindow copy(team, programFolder.path(), InstallConfig::current().databasePassword, main);
        copy.show();
        ok &= save(capture(&copy), output, u"copy-to-team.png"_s);
        copy.hide();
    }

    SetProgramFolderForTesting({});
    return ok ? 0 : 1;
}
