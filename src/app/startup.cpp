#include "app/startup.h"

#include "app/login_window.h"
#include "app/main_window.h"
#include "app/placeholder_page.h"
#include "app/single_instance.h"
#include "common/install_config.h"
#include "common/message_box.h"
#include "gateway/http_fetch.h"

#include "app/maintenance_page.h"
#include "app/registration_window.h"

#include <QApplication>
#include <QTextStream>

#include <optional>

using namespace Qt::StringLiterals;

ShellWindows::ShellWindows() = default;

ShellWindows::~ShellWindows()
{
    // The pages use the log-in window's database connection: they go first.
    main.reset();
    login.reset();
}

std::unique_ptr<ShellWindows> CreateShellWindows()
{
    auto shell = std::make_unique<ShellWindows>();
    shell->login = std::make_unique<TForm1>(shell->account);
    shell->main = std::make_unique<TForm2>();
    TForm2* main = shell->main.get();
    QWidget* area = main->pageArea();

    shell->sendPage = new PlaceholderPage(u"发送短信"_s, area);
    shell->phrasesPage = new PlaceholderPage(u"短语管理"_s, area);
    shell->repliesPage = new PlaceholderPage(u"接收回复短信"_s, area);
    shell->maintenancePage = new TForm7(shell->account, shell->login->database(), area);
    shell->contactsPage = new PlaceholderPage(u"名片夹"_s, area);
    shell->sentRecordsPage = new PlaceholderPage(u"发送记录"_s, area);

    main->setSendPage(shell->sendPage);
    main->setPage(TForm2::Page::Phrases, shell->phrasesPage);
    main->setPage(TForm2::Page::Replies, shell->repliesPage);
    main->setPage(TForm2::Page::Maintenance, shell->maintenancePage);
    main->setPage(TForm2::Page::Contacts, shell->contactsPage);
    main->setPage(TForm2::Page::SentRecords, shell->sentRecordsPage);

    shell->registrationWindow = new TForm11(shell->login.get());
    shell->login->setRegistrationWindow(shell->registrationWindow);
    shell->login->setMainWindow(main);
    return shell;
}

namespace {

void ShowAlreadyRunning()
{
    // The second-copy test runs the real program as a child process, where nobody could
    // press OK: with this variable set the box is written to standard output instead.
    std::optional<MessageBoxRecorder> recorder;
    if (qEnvironmentVariableIsSet("QUILLO_TEST_PRINT_MESSAGES"))
        recorder.emplace();
    MessageBoxes::ShowInformation(nullptr, u"软件正在运行！"_s, u"温馨提示"_s);
    if (recorder) {
        QTextStream out(stdout);
        for (const MessageBoxRecorder::Entry& entry : recorder->entries())
            out << entry.caption << u'|' << entry.text << Qt::endl;
    }
}

} // namespace

int StartUp(QApplication& app)
{
    // Held until the process ends, after the application object and its threads are gone,
    // so a second copy never starts while this one is still finishing.
    static SingleInstanceLock lock(u"RirEdor2"_s);
    if (lock.tryAcquire() == SingleInstanceLock::State::HeldElsewhere) {
        ShowAlreadyRunning();
        return 0;
    }
    // Unavailable (no runtime folder to lock in): better two copies than none.

    InstallConfig::loadFromProgramFolder();
    const std::unique_ptr<ShellWindows> shell = CreateShellWindows();
    QObject::connect(shell->login.get(), &TForm1::closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    shell->login->show();
    const int exitCode = app.exec();
    // A log-in still waiting for the gateway must not keep the process alive unseen.
    AbortAllGatewayCalls();
    return exitCode;
}
