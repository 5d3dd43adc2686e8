#pragma once

// TForm1: the log-in window, the program's first and owning window.

#include "app/login.h"
#include "app/skin_widget.h"
#include "app/update_check.h"
#include "common/account_state.h"

#include <QPixmap>
#include <QPointer>

#include <QWidget>
#include <functional>

#include <chrono>

class QCheckBox;
class TForm11;
class QLabel;
class QLineEdit;
class QPushButton;
class TForm2;
class TrayIcon;

// What the log-in worker hands back to the window thread: the outcome and the account
// as the log-in left it (the worker fills a copy, so no other thread touches the shared one).
struct LoginRun
{
    LoginOutcome outcome;
    AccountState account;
};

// The borderless, picture-shaped log-in window. It owns the tray icon for the whole run;
// closing it ends the program. After a log-in it hides for good and the main window takes over.
class TForm1 : public QWidget
{
    Q_OBJECT

public:
    explicit TForm1(AccountState& account, QWidget* parent = nullptr);
    ~TForm1() override;

    TrayIcon* trayIcon() const { return TrayIcon1; }

    void setMainWindow(TForm2* mainWindow);
    // Builds the main window at the first log-in instead: start-up then shows this window
    // without building the pages first.
    void setMainWindowFactory(std::function<TForm2*()> factory) { m_mainWindowFactory = std::move(factory); }
    // The registration window created at start-up; without one, the button makes its own.
    void setRegistrationWindow(TForm11* registrationWindow);
    // Tests switch the background update check off or shorten its wait; the program
    // always runs it with the usual wait.
    void setStartsUpdateCheck(bool starts) { m_startsUpdateCheck = starts; }
    void setUpdateCheckDelay(std::chrono::milliseconds delay) { m_updateCheckDelay = delay; }

    const QString& agentCode() const { return m_agentCode; }
    bool isLoggingIn() const;
    bool hasLoggedIn() const { return m_loggedIn; }

    // Restores the program when it is minimized (or hidden to the tray), else minimizes
    // it; with a tray its taskbar button goes too. Acts on the main window once logged in.
    void toggleProgram();

signals:
    // A log-in attempt has ended and its message (if any) has been shown.
    void loginAttemptFinished(LoginOutcome::Kind kind);
    // The window was closed: the program ends.
    void closed();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void createControls();
    void readSettings();
    void loadBackground();
    void startUpdateCheck();
    void enterMainWindow();
    TForm2* mainWindow();

    void handleLoginClicked();
    void handleLoginFinished(const LoginRun& run);
    void handleGuestClicked(bool checked);
    void handleRegisterClicked();

    AccountState& m_account;
    TrayIcon* TrayIcon1 = nullptr;
    QPointer<TForm2> m_mainWindow;
    std::function<TForm2*()> m_mainWindowFactory;
    QString m_titleText;
    QPointer<TForm11> m_registrationWindow;

    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* uid = nullptr;
    QLineEdit* pwd = nullptr;
    QCheckBox* CheckBox1 = nullptr;
    QCheckBox* CheckBox2 = nullptr;
    QPushButton* LbSpeedButton2 = nullptr;
    QPushButton* LbSpeedButton1 = nullptr;
    HotSpotButton* Image2 = nullptr;

    QPixmap m_background;
    QString m_agentCode;
    QString m_reg;
    bool m_shownOnce = false;
    bool m_startsUpdateCheck = true;
    std::chrono::milliseconds m_updateCheckDelay = kUpdateCheckDelay;
    bool m_loggedIn = false;
};
