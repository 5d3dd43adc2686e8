#pragma once

#include "app/registration.h"

#include <QDialog>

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
    void handleRegisterClicked();
    void showOutcome(const RegistrationOutcome& outcome);
    QLineEdit* fieldFor(RegistrationField field) const;

    QGroupBox* m_basicGroup = nullptr;
    QGroupBox* m_contactGroup = nullptr;
    QLineEdit* auid = nullptr;
    QLineEdit* apwd = nullptr;
    QLineEdit* arpwd = nullptr;
    QLineEdit* coname = nullptr;
    QLineEdit* linkman = nullptr;
    QLineEdit* mob = nullptr;
    QPushButton* LbSpeedButton1 = nullptr; // 注册
    QPushButton* LbSpeedButton2 = nullptr; // 关闭

    QString m_agentCode;
    QString m_account;
    QString m_password;
};
