#include "app/startup.h"

#include "addressbook/contacts_page.h"
#include "addressbook/import_window.h"
#include "app/login_window.h"
#include "app/main_window.h"
#include "common/file_lock.h"
#include "common/install_config.h"
#include "common/log_file.h"
#include "common/message_box.h"
#include "common/program_folder.h"
#include "gateway/http_fetch.h"
#include "phrases/phrases_page.h"
#include "records/sent_records.h"
#include "records/sent_records_page.h"
#include "replies/replies_page.h"
#include "send/recipient_list.h"
#include "send/send_page.h"
#include "store/database.h"
#include "store/table_changes.h"
#include "store/team_store.h"

#include "app/maintenance_page.h"
#include "app/registration_window.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QTextStream>
#include <QThreadPool>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>

using namespace Qt::StringLiterals;

namespace {
Q_LOGGING_CATEGORY(lcStart, "quillo.start")
} // namespace

ShellWindows::ShellWindows() = default;

ShellWindows::~ShellWindows()
{
    // The windows use the database connection: they go first.
    main.reset();
    login.reset();
    database.reset();
}

namespace {

// The main window, its pages and the windows they open, wired together.
void BuildMainWindow(ShellWindows* shell)
{
    shell->main = std::make_unique<TForm2>();
    TForm2* main = shell->main.get();
    QWidget* area = main->pageArea();

    shell->sendPage = new TForm3(shell->account, *shell->database, area);
    shell->phrasesPage = new TForm5(shell->account, *shell->database, area);
    shell->repliesPage = new TForm6(shell->account, *shell->database, area);
    shell->maintenancePage = new TForm7(shell->account, *shell->database, area);
    shell->contactsPage = new TForm4(shell->account, *shell->database, area);
    shell->sentRecordsPage = new TForm8(shell->account, *shell->database, area);

    main->setSendPage(shell->sendPage);
    main->setPage(TForm2::Page::Phrases, shell->phrasesPage);
    main->setPage(TForm2::Page::Replies, shell->repliesPage);
    main->setPage(TForm2::Page::Maintenance, shell->maintenancePage);
    main->setPage(TForm2::Page::Contacts, shell->contactsPage);
    main->setPage(TForm2::Page::SentRecords, shell->sentRecordsPage);

    // Changes other desktops of a team make show on the pages without a restart.
    auto* changes = new TableChanges(*shell->database, main);
    QObject::connect(changes, &TableChanges::contactsChanged, shell->contactsPage,
                     &PageWidget::handleRowsChangedElsewhere);
    QObject::connect(changes, &TableChanges::phrasesChanged, shell->phrasesPage,
                     &PageWidget::handleRowsChangedElsewhere);
    QObject::connect(changes, &TableChanges::repliesChanged, shell->repliesPage,
                     &PageWidget::handleRowsChangedElsewhere);
    QObject::connect(changes, &TableChanges::optOutChanged, shell->maintenancePage,
                     &PageWidget::handleRowsChangedElsewhere);

    // The page's own shortcuts to the contacts and phrases pages act like the header's buttons.
    QObject::connect(shell->sendPage, &TForm3::contactsPageRequested, main, [main] {
        main->ShowPage(main->page(TForm2::Page::Contacts), TForm2::markerXOf(TForm2::Page::Contacts));
    });
    QObject::connect(shell->sendPage, &TForm3::phrasesPageRequested, main, [main] {
        main->ShowPage(main->page(TForm2::Page::Phrases), TForm2::markerXOf(TForm2::Page::Phrases));
    });
    TForm3* sendPage = shell->sendPage;
    // Re-send from the records page: the numbers join the send page's list, then the send page shows.
    QObject::connect(shell->sentRecordsPage, &TForm8::resendRequested, main,
                     [main, sendPage](const QStringList& mobnos) {
                         RecipientList& list = sendPage->recipients();
                         list.SetText(ResendText(list.Text(), mobnos));
                         main->ShowPage(main->page(TForm2::Page::Send), TForm2::markerXOf(TForm2::Page::Send));
                     });

    // "发短信" from the contacts page: each selected number becomes a new last line of the list.
    QObject::connect(shell->contactsPage, &TForm4::sendNumbersRequested, main,
                     [main, sendPage](const QStringList& numbers) {
                         sendPage->recipients().AppendLines(numbers);
                         main->ShowPage(main->page(TForm2::Page::Send), TForm2::markerXOf(TForm2::Page::Send));
                     });
    // A chosen phrase becomes the whole message text, then the send page shows.
    QObject::connect(shell->phrasesPage, &TForm5::phraseChosen, main, [main, sendPage](const QString& text) {
        sendPage->setMessageText(text);
        main->ShowPage(main->page(TForm2::Page::Send), TForm2::markerXOf(TForm2::Page::Send));
    });

    // Answer from the replies page: each sender's number becomes a new last line of the list.
    QObject::connect(shell->repliesPage, &TForm6::answerRequested, main, [main, sendPage](const QStringList& mobnos) {
        sendPage->recipients().AppendLines(mobnos);
        main->ShowPage(main->page(TForm2::Page::Send), TForm2::markerXOf(TForm2::Page::Send));
    });

    // "Excel 中提取": the import window in send-page mode; its numbers become new last lines.
    shell->importWindow = new TForm9(*shell->database, main);
    TForm9* importWindow = shell->importWindow;
    QObject::connect(sendPage, &TForm3::spreadsheetImportRequested, importWindow, &TForm9::execForSendPage);
    QObject::connect(importWindow, &TForm9::numbersExtracted, sendPage,
                     [sendPage](const QStringList& numbers) { sendPage->recipients().AppendLines(numbers); });
    QObject::connect(importWindow, &TForm9::numberRowsExtracted, sendPage, [sendPage](const QList<ContactRow>& rows) {
        PersonalFieldsByNumber fields;
        for (const ContactRow& row : rows)
            fields.insert(row.mobno, PersonalFields{row.tname, row.othertel, row.memo});
        sendPage->addListFields(fields);
    });
    // "Excel 导入" on the contacts page: the window in contacts mode; the page lists the new contacts.
    TForm4* contactsPage = shell->contactsPage;
    QObject::connect(contactsPage, &TForm4::importRequested, importWindow, [shell, importWindow](qint64 category) {
        importWindow->execForContacts(shell->account.uid, category);
    });
    QObject::connect(importWindow, &TForm9::contactsImported, contactsPage, &TForm4::refreshListing);
}

} // namespace

std::unique_ptr<ShellWindows> CreateShellWindows(MainWindowBuilt when)
{
    auto shell = std::make_unique<ShellWindows>();
    // Ready before any page asks for it; failures surface at first use.
    SchemaUpgradeResult upgrade;
    bool damaged = false;
    shell->database = PrepareStore(DataFolder(), InstallConfig::current(), &upgrade, &damaged);
    if (!upgrade.message.isEmpty())
        MessageBoxes::ShowWarning(nullptr, upgrade.message, u"数据库"_s);
    if (damaged)
        MessageBoxes::ShowWarning(nullptr, DatabaseFileStateText(DatabaseFileState::Damaged, DataFolder()),
                                  u"数据库"_s);
    shell->login = std::make_unique<TForm1>(shell->account);
    if (when == MainWindowBuilt::AtFirstLogIn) {
        // The registration window too is made when it is asked for.
        shell->login->setMainWindowFactory([shell = shell.get()] {
            BuildMainWindow(shell);
            return shell->main.get();
        });
        return shell;
    }
    BuildMainWindow(shell.get());
    shell->registrationWindow = new TForm11(shell->login.get());
    shell->login->setRegistrationWindow(shell->registrationWindow);
    shell->login->setMainWindow(shell->main.get());
    return shell;
}

namespace {

void ShowBeforeTheWindows(bool printMessages, const QString& text)
{
    std::optional<MessageBoxRecorder> recorder;
    if (printMessages)
        recorder.emplace();
    MessageBoxes::ShowInformation(nullptr, text, u"温馨提示"_s);
    if (recorder) {
        QTextStream out(stdout);
        for (const MessageBoxRecorder::Entry& entry : recorder->entries())
            out << entry.caption << u'|' << entry.text << Qt::endl;
    }
}

// What start-up says in place of the windows; a question takes its first choice unless told.
int AskBeforeTheWindows(bool printMessages, const QString& text, const QStringList& choices, int printedChoice)
{
    std::optional<MessageBoxRecorder> recorder;
    if (printMessages) {
        recorder.emplace();
        recorder->queueChoice(printedChoice);
    }
    const int choice = MessageBoxes::AskChoice(nullptr, text, u"数据库"_s, choices);
    if (recorder) {
        QTextStream out(stdout);
        for (const MessageBoxRecorder::Entry& entry : recorder->entries())
            out << entry.caption << u'|' << entry.text << Qt::endl;
    }
    return choice;
}

QString HelpText()
{
    return u"用法：quillo [选项]\n"
           "Quillo 短信客户端。\n"
           "\n"
           "选项：\n"
           "  -h, --help                 显示本说明后退出\n"
           "  -v, --version              显示版本号后退出\n"
           "  --data-folder <文件夹>     使用这个文件夹中的数据（数据库、设置、日志），\n"
           "                             例如另一个账号的数据；没有时自动建立\n"_s;
}

} // namespace

std::optional<int> ParseCommandLine(const QStringList& arguments, StartUpOptions& options)
{
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList{u"h"_s, u"help"_s});
    const QCommandLineOption version(QStringList{u"v"_s, u"version"_s});
    const QCommandLineOption dataFolder(u"data-folder"_s, QString(), u"文件夹"_s);
    parser.addOptions({help, version, dataFolder});

    QTextStream out(stdout);
    QTextStream err(stderr);
    const auto mistake = [&err](const QString& text) {
        err << u"quillo："_s << text << u"\n请用 --help 查看可用的选项。"_s << Qt::endl;
        return 2;
    };
    if (!parser.parse(arguments)) {
        if (!parser.unknownOptionNames().isEmpty())
            return mistake(u"未知的选项：%1"_s.arg(parser.unknownOptionNames().join(u" "_s)));
        return mistake(u"选项 --data-folder 后面缺少文件夹"_s);
    }
    if (parser.isSet(help)) {
        out << HelpText() << Qt::flush;
        return 0;
    }
    if (parser.isSet(version)) {
        out << u"Quillo "_s << QStringLiteral(QUILLO_VERSION) << Qt::endl;
        return 0;
    }
    if (!parser.positionalArguments().isEmpty())
        return mistake(u"多余的参数：%1"_s.arg(parser.positionalArguments().join(u' ')));
    if (parser.isSet(dataFolder)) {
        options.dataFolder = parser.value(dataFolder);
        if (options.dataFolder.trimmed().isEmpty())
            return mistake(u"选项 --data-folder 后面缺少文件夹"_s);
    }
    return std::nullopt;
}

std::optional<int> AnswerWithoutWindows(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const QStringList informational{u"-h"_s, u"--help"_s, u"-help"_s, u"-v"_s, u"--version"_s, u"-version"_s};
    const auto ours = [&informational](const QString& a) {
        return informational.contains(a) || a == u"--data-folder"_s || a.startsWith(u"--data-folder="_s);
    };
    const QStringList given = arguments.mid(1);
    if (std::ranges::none_of(given, [&](const QString& a) { return informational.contains(a); }))
        return std::nullopt;
    // The toolkit's own options (-platform ...) are known only once it has started.
    if (std::ranges::any_of(given, [&](const QString& a) { return a.startsWith(u'-') && !ours(a); }))
        return std::nullopt;
    StartUpOptions options;
    return ParseCommandLine(arguments, options);
}

QString PrepareFolders(const StartUpOptions& options)
{
    const QString program = ProgramFolder();
    const bool writable = options.programFolderWritable.value_or(CanWriteFolder(program));
    const QString data = ChooseDataFolder(options.dataFolder, program, writable,
                                          QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    if (data.isEmpty() || !PrepareDataFolder(data, program))
        return u"无法写入数据文件夹：\n%1\n请检查这个文件夹的权限和磁盘空间，或用 --data-folder 另选一个文件夹。"_s.arg(
            QDir::toNativeSeparators(data));
    SetDataFolder(data);
    // Without a log the program works all the same; standard error says why.
    if (!LogFile::start(data))
        qCWarning(lcStart).noquote() << "no log file: cannot write"
                                     << QDir::toNativeSeparators(QDir(data).filePath(u"quillo.log"_s));
    qCInfo(lcStart).noquote() << "Quillo" << QStringLiteral(QUILLO_VERSION) << "started; program folder"
                              << QDir::toNativeSeparators(program) << "data folder" << QDir::toNativeSeparators(data);
    InstallConfig::load(options.systemConfigFile);
    return {};
}

QString DatabaseFileStateText(DatabaseFileState state, const QString& dataFolder)
{
    const QString folder = QDir::toNativeSeparators(dataFolder);
    const QString untouched = u"本软件没有改动它。\n\n"_s;
    const QString whatToDo = u"处理办法：退出本软件，把数据文件夹中的 db.db 移到别处保存，然后\n"
                             u"· 用备份恢复：把在“系统维护 › 备份数据”中做的备份文件复制到数据文件夹，改名为 db.bak，"
                             u"再启动本软件，它会把 db.bak 当作数据库；\n"
                             u"· 或者从空数据库开始：复制安装文件夹中的空数据库 db.db 到数据文件夹，再启动本软件。\n\n"
                             u"数据文件夹：%1"_s.arg(folder);
    switch (state) {
    case DatabaseFileState::Busy:
        return u"数据库正被其他程序使用。\n请关闭正在使用数据库文件 db.db 的程序后点“重试”。\n\n数据文件夹：%1"_s.arg(
            folder);
    case DatabaseFileState::NotOurDatabase:
        return u"数据库文件 db.db 不是本软件的数据库，或者它的密码与本软件的设置不符，无法读取。"_s + untouched +
               whatToDo;
    case DatabaseFileState::NotOurLayout:
        return u"数据库文件 db.db 中没有本软件的数据表，不是本软件的数据库。"_s + untouched + whatToDo;
    case DatabaseFileState::Damaged:
        return u"数据库文件 db.db 已损坏，部分数据无法读取。"_s + untouched + whatToDo;
    case DatabaseFileState::Unreadable:
        return u"无法读写数据库文件 db.db。请检查它和数据文件夹的权限以及磁盘。\n\n数据文件夹：%1"_s.arg(folder);
    case DatabaseFileState::Usable:
    case DatabaseFileState::Missing:
        break;
    }
    return {};
}

bool CheckDatabaseBeforeTheWindows(const StartUpOptions& options)
{
    const QString path = QDir(DataFolder()).filePath(u"db.db"_s);
    for (;;) {
        const DatabaseFileState state = CheckDatabaseFile(path, InstallConfig::current().databasePassword);
        if (state == DatabaseFileState::Usable || state == DatabaseFileState::Missing)
            return true;
        qCWarning(lcStart).noquote() << "database not usable at start:" << int(state);
        const QString text = DatabaseFileStateText(state, DataFolder());
        if (state == DatabaseFileState::Busy) {
            // The program run by a test quits rather than asking for ever.
            if (AskBeforeTheWindows(options.printMessages, text, {u"重试"_s, u"退出"_s}, 1) == 0)
                continue;
            return false;
        }
        AskBeforeTheWindows(options.printMessages, text, {u"退出"_s}, 0);
        return false;
    }
}

int StartUp(QApplication& app, const StartUpOptions& givenOptions)
{
    StartUpOptions options = givenOptions;
    if (const std::optional<int> exitCode = ParseCommandLine(app.arguments(), options))
        return *exitCode;

    if (const QString failure = PrepareFolders(options); !failure.isEmpty()) {
        ShowBeforeTheWindows(options.printMessages, failure);
        return 1;
    }
    // One running copy per data folder, whichever session or display started it: two copies
    // on one database would offer each other's send jobs. Held until the process ends, after
    // the application object and its threads are gone.
    static FileLock lock(DataFile(u"RirEdor2.lock"_s));
    if (lock.tryAcquire() == FileLock::State::HeldElsewhere) {
        qCInfo(lcStart) << "another copy runs on this data folder; this one ends";
        ShowBeforeTheWindows(options.printMessages, u"软件正在运行！"_s);
        return 0;
    }
    // Unavailable (the folder refuses even a lock file): better two copies than none.

    if (!CheckDatabaseBeforeTheWindows(options)) {
        LogFile::stop();
        return 1;
    }
    // Only the log-in window before the log-in: the pages are built when it succeeds.
    const std::unique_ptr<ShellWindows> shell = CreateShellWindows(MainWindowBuilt::AtFirstLogIn);
    QObject::connect(shell->login.get(), &TForm1::closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    shell->login->show();
    const int exitCode = app.exec();
    // A log-in still waiting for the gateway must not keep the process alive unseen: every
    // gateway call ends now. The calls notice that by a timer of their thread, and no event
    // reaches any thread once the application object is being destroyed, so the work left in
    // the thread pool is waited for here, while it still is alive.
    AbortAllGatewayCalls();
    QThreadPool::globalInstance()->waitForDone();
    qCInfo(lcStart) << "Quillo ended, exit code" << exitCode;
    LogFile::stop();
    return exitCode;
}

void EndProgram(int exitCode)
{
    std::fflush(nullptr);
    std::_Exit(exitCode);
}
