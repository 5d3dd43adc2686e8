#include "app/startup.h"

#include "app/login_window.h"
#include "app/main_window.h"
#include "app/placeholder_page.h"
#include "app/single_instance.h"
#include "common/install_config.h"
#include "common/message_box.h"
#include "common/program_folder.h"
#include "gateway/http_fetch.h"
#include "records/sent_records.h"
#include "records/sent_records_page.h"
#include "replies/replies_page.h"
#include "send/recipient_list.h"
#include "send/send_page.h"
#include "store/database.h"
#include "store/local_store.h"

#include "app/maintenance_page.h"
#include "app/registration_window.h"

#include <QApplication>
#include <QTextStream>

#include <optional>

using namespace Qt::StringLiterals;

ShellWindows::ShellWindows() = default;

ShellWindows::~ShellWindows()
{
    // The windows use the database connection: they go first.
    main.reset();
    login.reset();
    database.reset();
}

std::unique_ptr<ShellWindows> CreateShellWindows()
{
    auto shell = std::make_unique<ShellWindows>();
    // Ready before any page asks for it; failures surface at first use.
    SchemaUpgradeResult upgrade;
    shell->database = PrepareLocalDatabase(ProgramFolder(), InstallConfig::current().databasePassword, &upgrade);
    if (!upgrade.message.isEmpty())
        MessageBoxes::ShowWarning(nullptr, upgrade.message, u"数据库"_s);
    shell->login = std::make_unique<TForm1>(shell->account);
    shell->main = std::make_unique<TForm2>();
    TForm2* main = shell->main.get();
    QWidget* area = main->pageArea();

    shell->sendPage = new TForm3(shell->account, *shell->database, area);
    shell->phrasesPage = new PlaceholderPage(u"短语管理"_s, area);
    shell->repliesPage = new TForm6(shell->account, *shell->database, area);
    shell->maintenancePage = new TForm7(shell->account, *shell->database, area);
    shell->contactsPage = new PlaceholderPage(u"名片夹"_s, area);
    shell->sentRecordsPage = new TForm8(shell->account, *shell->database, area);

    main->setSendPage(shell->sendPage);
    main->setPage(TForm2::Page::Phrases, shell->phrasesPage);
    main->setPage(TForm2::Page::Replies, shell->repliesPage);
    main->setPage(TForm2::Page::Maintenance, shell->maintenancePage);
    main->setPage(TForm2::Page::Contacts, shell->contactsPage);
    main->setPage(TForm2::Page::SentRecords, shell->sentRecordsPage);

    // The page's own shortcuts to the contacts and phrases pages act like the header's buttons.
    QObject::connect(shell->sendPage, &TForm3::contactsPageRequested, main, [main] {
        main->ShowPage(main->page(TForm2::Page::Contacts), TForm2::markerXOf(TForm2::Page::Contacts));
    });
    QObject::connect(shell->sendPage, &TForm3::phrasesPageRequested, main, [main] {
        main->ShowPage(main->page(TForm2::Page::Phrases), TForm2::markerXOf(TForm2::Page::Phrases));
    });
    // Re-send from the records page: the numbers join the send page's list, then the send page shows.
    TForm3* sendPage = shell->sendPage;
    QObject::connect(shell->sentRecordsPage, &TForm8::resendRequested, main,
                     [main, sendPage](const QStringList& mobnos) {
                         RecipientList& list = sendPage->recipients();
                         list.SetText(ResendText(list.Text(), mobnos));
                         main->ShowPage(main->page(TForm2::Page::Send), TForm2::markerXOf(TForm2::Page::Send));
                     });

    // Answer from the replies page: each sender's number becomes a new last line of the list.
    QObject::connect(shell->repliesPage, &TForm6::answerRequested, main, [main, sendPage](const QStringList& mobnos) {
        sendPage->recipients().AppendLines(mobnos);
        main->ShowPage(main->page(TForm2::Page::Send), TForm2::markerXOf(TForm2::Page::Send));
    });

    shell->registrationWindow = new TForm11(shell->login.get());
    shell->login->setRegistrationWindow(shell->registrationWindow);
    shell->login->setMainWindow(main);
    return shell;
}

namespace {

void ShowAlreadyRunning(bool printMessages)
{
    std::optional<MessageBoxRecorder> recorder;
    if (printMessages)
        recorder.emplace();
    MessageBoxes::ShowInformation(nullptr, u"软件正在运行！"_s, u"温馨提示"_s);
    if (recorder) {
        QTextStream out(stdout);
        for (const MessageBoxRecorder::Entry& entry : recorder->entries())
            out << entry.caption << u'|' << entry.text << Qt::endl;
    }
}

} // namespace

int StartUp(QApplication& app, const StartUpOptions& options)
{
    // Held until the process ends, after the application object and its threads are gone,
    // so a second copy never starts while this one is still finishing.
    static SingleInstanceLock lock(u"RirEdor2"_s);
    if (lock.tryAcquire() == SingleInstanceLock::State::HeldElsewhere) {
        ShowAlreadyRunning(options.printMessages);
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
