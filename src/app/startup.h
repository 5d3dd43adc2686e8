#pragma once

#include "common/account_state.h"
#include "store/local_store.h"

#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class Database;
class PageWidget;
class TForm3;
class TForm4;
class TForm5;
class TForm6;
class TForm8;
class QApplication;
class TForm11;
class TForm9;
class TForm1;
class TForm2;

// Every window of the shell, created once for the run.
struct ShellWindows
{
    AccountState account;
    // The window thread's connection, prepared before any window exists; goes last.
    std::unique_ptr<Database> database;
    std::unique_ptr<TForm1> login;
    std::unique_ptr<TForm2> main; // owns the pages
    TForm3* sendPage = nullptr;
    TForm5* phrasesPage = nullptr;
    TForm6* repliesPage = nullptr;
    PageWidget* maintenancePage = nullptr;
    TForm4* contactsPage = nullptr;
    TForm8* sentRecordsPage = nullptr;
    TForm9* importWindow = nullptr; // the contact import window, owned by the main window
    QPointer<TForm11> registrationWindow;

    ShellWindows();
    ~ShellWindows();
};

enum class MainWindowBuilt {
    WithTheLogIn, // at once, as tests that open pages want it
    AtFirstLogIn, // when a log-in succeeds: start-up shows the log-in window sooner
};

// Prepares the database in the program folder (compaction, "db.bak" when "db.db" is
// missing), then creates the windows in the program's order - the log-in window first -
// and wires them together, handing the database to each. Nothing is shown.
std::unique_ptr<ShellWindows> CreateShellWindows(MainWindowBuilt when = MainWindowBuilt::WithTheLogIn);

struct StartUpOptions
{
    // For the program built for tests: message boxes shown before the windows exist are
    // written to standard output instead, where a test reads them.
    bool printMessages = false;
    // --data-folder: another set of data (a second account's); empty for the usual one.
    QString dataFolder;
    // The administrator's install.ini, which wins over the program folder's.
    QString systemConfigFile = QStringLiteral("/etc/quillo/install.ini");
    // Whether the program folder can be written; unset: find out. Tests set it, since a
    // read-only folder is writable for the administrator account they may run as.
    std::optional<bool> programFolderWritable;
};

// What the command line asks for: a run (options filled in), or an exit code after
// --help, --version or a mistake, whose text is written to standard output or error.
std::optional<int> ParseCommandLine(const QStringList& arguments, StartUpOptions& options);

// --help and --version answered before the toolkit starts, so they work without a display
// (in a terminal over the network). Empty when the command line asks for neither.
std::optional<int> AnswerWithoutWindows(int argc, char** argv);

// Chooses and prepares the data folder (a new one gets the installation's empty database),
// starts the log file in it and reads the installation's configuration. Returns the text
// to show when the data folder cannot be written; then nothing has been touched.
QString PrepareFolders(const StartUpOptions& options);

// What start-up says about a database file it cannot use, with what to do.
QString DatabaseFileStateText(DatabaseFileState state, const QString& dataFolder);

// Reads the data folder's database before any window uses it, touching nothing. Another
// program's lock is waited for a short while, then the user may try again or quit; a file
// that is not this program's, or is damaged, is reported with what to do. False: the program
// must end.
bool CheckDatabaseBeforeTheWindows(const StartUpOptions& options);

// The program: the command line, the single-instance lock, the data folder and the log,
// the installation's configuration, the windows, the log-in window shown, the event loop.
// Returns the exit code.
int StartUp(QApplication& app, const StartUpOptions& options = {});

// Ends the process after StartUp, with its exit code; everything is saved and closed by then.
// The application object is left as it is: its destruction waits for the toolkit's host-name
// lookups, which a name server that does not answer holds for minutes.
[[noreturn]] void EndProgram(int exitCode);
