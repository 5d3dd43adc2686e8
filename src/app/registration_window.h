#pragma once

#include "app/registration.h"

#include <QPointer>
#include <QDialog>
#include <QFutureWatcher>

class QLineEdit;
class QPushButton;
class QGroupBox;

// TForm11, the registration window ("注册账号"), opened modally by the log-in window.
// exec() returns Accepted after a successful registration; account() and password() then
// hold what the log-in window puts into its fields.
class TForm11 : public QDialog
{
    Q_OBJECT

public:
    explicit TForm11(QWidget* parent = nullptr);

    void setAgentCode(const QString& agentCode);
    QString account() const { return m_account; }
    QString password() const { return m_password; }

    // Closing is refused while the gateway call runs, so its answer always has a window.
    void reject() override;

private:
    QPointer<QWidget> m_focusBeforeBusy;
    // The gateway's answer, or the failure that kept it from coming.
    struct Attempt
    {
        RegistrationOutcome outcome;
        QString failure;
    };

    void handleRegisterClicked();
    void handleRegisterFinished();
    void showOutcome(const RegistrationOutcome& outcome);
    void setBusy(bool busy);
    QLineEdit* fieldFor(RegistrationField field) const;

    QGroupBox* m_basicGroup = nullptr;
    QGroupBox* m_contactGroup = nullptr;
    QLineEdit* m_auid = nullptr;
    QLineEdit* m_apwd = nullptr;
    QLineEdit* m_arpwd = nullptr;
    QLineEdit* m_coname = nullptr;
    QLineEdit* m_linkman = nullptr;
    QLineEdit* m_mob = nullptr;
    QPushButton* m_register = nullptr; // LbSpeedButton1
    QPushButton* m_close = nullptr;    // LbSpeedButton2
    QFutureWatcher<Attempt>* m_watcher = nullptr;

    QString m_agentCode;
    QString m_account;
    QString m_password;
};
