#pragma once

#include "common/account_state.h"

#include <QPointer>

#include <memory>

class PageWidget;
class PlaceholderPage;
class QApplication;
class TForm11;
class TForm1;
class TForm2;

// Every window of the shell, created once for the run.
struct ShellWindows
{
    AccountState account;
    std::unique_ptr<TForm1> login; // owns the database connection: goes last
    std::unique_ptr<TForm2> main;  // owns the pages
    PlaceholderPage* sendPage = nullptr;
    PageWidget* phrasesPage = nullptr;
    PageWidget* repliesPage = nullptr;
    PageWidget* maintenancePage = nullptr;
    PageWidget* contactsPage = nullptr;
    PageWidget* sentRecordsPage = nullptr;
    QPointer<TForm11> registrationWindow;

    ShellWindows();
    ~ShellWindows();
};

// Creates the windows in the program's order - the log-in window first, whose creation
// prepares the database - and wires them together. Nothing is shown.
std::unique_ptr<ShellWindows> CreateShellWindows();

// The program: the single-instance lock, the installation's configuration, the windows,
// the log-in window shown, the event loop. Returns the exit code.
int StartUp(QApplication& app);
