#pragma once

#include "app/password_change.h"
#include "common/page_widget.h"

#include <QPointer>
#include <QFutureWatcher>

#include <optional>

struct AccountState;
class Database;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

// TForm7, the maintenance page ("系统维护"): the program version, a backup copy of the
// local database (chosen from the tree) and the password box.
class TForm7 : public PageWidget
{
    Q_OBJECT

public:
    TForm7(AccountState& account, Database* database, QWidget* parent = nullptr);

    // The next backup takes this file name instead of asking with a dialog; an empty name
    // answers as a cancelled dialog. The name the dialog would have proposed is kept.
    static void setNextFileNameForTesting(const QString& fileName);
    static QString lastProposedFileNameForTesting();

protected:
    void handleFirstShow() override;

private:
    QPointer<QWidget> m_focusBeforeBusy;
    void handleTreeSelectionChanged(QTreeWidgetItem* current);
    void handleChangePasswordClicked();
    void handleChangePasswordFinished();
    void runBackup();
    QString chooseBackupFile();
    void setBusy(bool busy);

    AccountState& m_account;
    Database* m_database;

    QTreeWidget* m_tree = nullptr; // tv1
    QTreeWidgetItem* m_backupItem = nullptr;
    QGroupBox* m_passwordGroup = nullptr;
    QLineEdit* m_oldpwd = nullptr;
    QLineEdit* m_newpwd = nullptr;
    QPushButton* m_changePassword = nullptr; // LbSpeedButton1
    QFutureWatcher<PasswordChangeOutcome>* m_watcher = nullptr;
};
