#pragma once

#include "common/account_state.h"

#include <QPointer>

#include <memory>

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

// Prepares the database in the program folder (compaction, "db.bak" when "db.db" is
// missing), then creates the windows in the program's order - the log-in window first -
// and wires them together, handing the database to each. Nothing is shown.
std::unique_ptr<ShellWindows> CreateShellWindows();

struct StartUpOptions
{
    // For the program built for tests: message boxes shown before the windows exist are
    // written to standard output instead, where a test reads them.
    bool printMessages = false;
};

// The program: the single-instance lock, the installation's configuration, the windows,
// the log-in window shown, the event loop. Returns the exit code.
int StartUp(QApplication& app, const StartUpOptions& options = {});
