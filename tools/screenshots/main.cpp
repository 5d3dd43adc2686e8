// quillo-screenshots: renders the shell's windows offscreen with QWidget::grab().
//
//   quillo-screenshots OUTPUT_FOLDER
//
// The windows are the program's own, created as the program creates them, in a
// temporary program folder with a remembered account; the send page sends its job and
// reads its news from the stand-in gateway on this machine.

#include "app/login_window.h"
#include "app/main_window.h"
#include "app/quillo_application.h"
#include "app/registration_window.h"
#include "app/settings.h"
#include "app/startup.h"
#include "common/install_config.h"
#include "common/program_folder.h"
#include "gateway_sim.h"
#include "records/sent_records_model.h"
#include "records/sent_records_page.h"
#include "replies/replies_model.h"
#include "replies/replies_page.h"
#include "send/send_page.h"
#include "store/database.h"
#include "store/opt_out_list.h"
#include "store/schema.h"

#include <QApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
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
    const QRegion mask = window->mask();
    if (!mask.isEmpty()) {
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (!mask.contains(QPoint(x, y)))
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

    // The sent-records page with a few more batches, the failed ones chosen for a re-send.
    for (int i = 1; i <= 6; ++i) {
        shell->database->exec(u"INSERT INTO send (uid, mobno, num, msg, tag, intime) VALUES (?, ?, 2, ?, ?, ?)"_s,
                              {u"demo"_s, u"1370000%1001,1370000%1002"_s.arg(i),
                               u"会员日提醒：本周%1全场满100减20。"_s.arg(i),
                               i % 3 == 0 ? u"失败:余额不足"_s : u"成功:提交"_s,
                               QDateTime::currentDateTime().addSecs(i * 1800).toString(u"yyyy-MM-dd HH:mm:ss"_s)});
    }
    main->ShowPage(main->page(TForm2::Page::SentRecords), TForm2::markerXOf(TForm2::Page::SentRecords));
    TForm8* records = shell->sentRecordsPage;
    auto* tree = records->findChild<QTreeWidget*>(u"tv1"_s);
    tree->setCurrentItem(tree->topLevelItem(0));
    records->model()->setSelected(3, true);
    records->model()->setSelected(0, true);
    ok &= save(capture(main), output, u"sent-records.png"_s);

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

    main->ShowPage(main->page(TForm2::Page::Maintenance), TForm2::markerXOf(TForm2::Page::Maintenance));
    ok &= save(capture(main), output, u"main-maintenance.png"_s);

    // The opt-out list: the reply's sender above and numbers added by hand.
    for (const QString& number : {u"13811112222"_s, u"13633334444"_s, u"15900001111"_s})
        OptOutList(*shell->database).Add(u"demo"_s, number);
    auto* maintenanceTree = shell->maintenancePage->findChild<QTreeWidget*>(u"tv1"_s);
    maintenanceTree->setCurrentItem(maintenanceTree->topLevelItem(0)->child(2));
    ok &= save(capture(main), output, u"optout.png"_s);

    // A page still to come shows its placeholder.
    main->ShowPage(main->page(TForm2::Page::Contacts), TForm2::markerXOf(TForm2::Page::Contacts));
    ok &= save(capture(main), output, u"placeholder.png"_s);

    if (TForm11* registration = shell->registrationWindow) {
        registration->show();
        ok &= save(capture(registration), output, u"registration.png"_s);
        registration->hide();
    } else {
        err() << u"quillo-screenshots: no registration window in this build"_s << Qt::endl;
    }

    SetProgramFolderForTesting({});
    return ok ? 0 : 1;
}
