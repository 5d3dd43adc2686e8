#pragma once

#include <QGroupBox>

struct AccountState;
class Database;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

// "退订名单" of the maintenance page: the account's opt-out list (OptOutList), searched by
// number, with add, remove and the spreadsheet export.
class OptOutPanel : public QGroupBox
{
    Q_OBJECT

public:
    OptOutPanel(AccountState& account, Database& database, QWidget* parent = nullptr);

    // Lists the numbers that contain the search key.
    void refresh();
    // Lists again with the last search key, keeping the current number.
    void relist();

private:
    void list();
    void handleAddClicked();
    void handleRemoveClicked();
    void handleExportClicked();

    AccountState& m_account;
    Database& m_db;
    QString m_listedKey;

    QLineEdit* optkey = nullptr;
    QPushButton* btsch = nullptr;
    QTreeWidget* optlist = nullptr;
    QLabel* allmobno = nullptr;
    QLineEdit* optmob = nullptr;
    QPushButton* btadd = nullptr;
    QPushButton* btde = nullptr;
    QPushButton* btexou = nullptr;
};
