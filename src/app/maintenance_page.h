#pragma once

#include "app/password_change.h"
#include "common/page_widget.h"

struct AccountState;
class Database;
class OptOutPanel;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

// TForm7, the maintenance page ("系统维护"): the program version, a backup copy of the
// local database (chosen from the tree), the folder of the log file, the password box and the
// account's opt-out list ("退订名单", shown under the password box while chosen); in team mode
// also the copy of the local file into the team database.
class TForm7 : public PageWidget
{
    Q_OBJECT

public:
    TForm7(AccountState& account, Database& database, QWidget* parent = nullptr);

protected:
    void handleFirstShow() override;
    bool relist() override;

private:
    void handleTreeSelectionChanged(QTreeWidgetItem* current);
    void handleChangePasswordClicked();
    void runBackup();
    void openLogFolder();
    void copyToTeam();

    AccountState& m_account;
    Database& m_database;

    QTreeWidget* tv1 = nullptr;
    QTreeWidgetItem* m_backupItem = nullptr;
    QTreeWidgetItem* m_logFolderItem = nullptr;
    QTreeWidgetItem* m_optOutItem = nullptr;
    QTreeWidgetItem* m_copyToTeamItem = nullptr; // team mode only
    OptOutPanel* m_optOutPanel = nullptr;
    QGroupBox* m_passwordGroup = nullptr;
    QLineEdit* oldpwd = nullptr;
    QLineEdit* newpwd = nullptr;
    QPushButton* LbSpeedButton1 = nullptr;
};
