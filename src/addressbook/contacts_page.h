#pragma once

// TForm4: the contacts page "名片夹".

#include "addressbook/contacts.h"
#include "common/page_widget.h"

#include <QStringList>

struct AccountState;
class CategoryTreePanel;
class ContactsModel;
class Database;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTableView;

class TForm4 : public PageWidget
{
    Q_OBJECT
public:
    // The drag of selected contacts out of the grid carries this type; the tree accepts it.
    static const QString kContactsMimeType;

    TForm4(AccountState& account, Database& db, QWidget* parent = nullptr);
    ~TForm4() override;

    ContactsModel* model() const { return m_model; }
    const ContactsQuery& lastQuery() const { return m_query; }
    CategoryTreePanel* categoryPanel() const { return m_tree; }
    // The current category id, as the tree panel's hidden label `lblNodeIndex` holds it
    // ("0" for the root).
    qint64 currentCategory() const;
    // Runs the current listing again (after an import added contacts).
    void refreshListing();

signals:
    // "发短信": the numbers of the selected rows in tick order; the shell appends them to the
    // send page's number list and shows the send page.
    void sendNumbersRequested(const QStringList& numbers);
    // "Excel 导入" and the tree menu's "导入数据": the import window in contacts mode (which
    // offers workbooks, CSV and vCard files), filing its contacts under this category.
    void importRequested(qint64 category);

protected:
    void handleFirstShow() override;
    bool relist() override;

private:
    void runListing(const ContactsQuery& query);
    void readMoreKeys();
    void handleSearch();
    void handleAdd();
    void handleSelectAll(bool checked);
    void handleDelete();
    void handleSend();
    void handleExport();
    void handleExportCards();
    void openImportWindow();
    void handleEnter();
    void finishEdit();
    void handleCurrentRowChanged(int current, int previous);
    bool discardNewRowOnDown();
    void startContactsDrag();
    void moveSelectedContactsTo(qint64 category);
    void handleDeleteCategory(qint64 category);
    void showStoreResult(int result);
    void moveCurrent(int step);

    AccountState& m_account;
    Contacts m_contacts;
    ContactsQuery m_query;
    ContactsModel* m_model = nullptr;
    // A search still finding its rows: the first are shown, the rest come between events.
    std::unique_ptr<ContactKeyReader> m_keyReader;

    // The category tree "组别(右击操作)" with its menu and the hidden labels of the selection.
    CategoryTreePanel* m_tree = nullptr;

    QComboBox* ComboBox1 = nullptr;
    QLineEdit* keystr = nullptr;
    QPushButton* btsch = nullptr;
    QLineEdit* allmobno = nullptr;
    QLineEdit* selmobno = nullptr;
    QTableView* wwDBGrid1 = nullptr;
    QPushButton* btadd = nullptr;
    QPushButton* btpv = nullptr;
    QPushButton* btnt = nullptr;
    QCheckBox* CheckBox1 = nullptr;
    QPushButton* btde = nullptr;
    QPushButton* btsend = nullptr;
    QPushButton* LbSpeedButton1 = nullptr;
    QPushButton* btexin = nullptr;
    QPushButton* btexou = nullptr;
    QPushButton* btexcard = nullptr; // contacts to CSV or vCard

    friend class ContactsGrid;
};
