/*
 * Shows one account's opt-out numbers and lets the user search, add, remove and export them.
 * refresh copies the trimmed search field into m_listedKey and lists. relist lists again with that
 * stored key, so editing the field without searching does not change what relist shows. Add and
 * remove both end in refresh, so afterwards the list follows whatever the search field holds at
 * that moment. Each database action builds a fresh OptOutList over the shared Database and catches
 * QuilloError itself, showing its message in an error box.
 */
#include "app/opt_out_panel.h"

#include "common/account_state.h"
#include "common/message_box.h"
#include "common/page_controls.h"
#include "common/text.h"
#include "common/value_label.h"
#include "store/database.h"
#include "store/opt_out_list.h"
#include "store_ui/spreadsheet_export_action.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

QLineEdit* Field(const QString& name, const QString& label, int maxLength)
{
    auto* field = new QLineEdit;
    field->setObjectName(name);
    field->setAccessibleName(label);
    field->setMaxLength(maxLength);
    return field;
}

// Accepts 1 to 20 characters, the same limit as the entry field. QChar::isDigit takes any Unicode
// decimal digit, not only 0 to 9, so the text is judged as Normalize returned it.
bool IsNumberText(const QString& number)
{
    if (number.isEmpty() || number.size() > 20)
        return false;
    for (const QChar c : number) {
        if (!c.isDigit())
            return false;
    }
    return true;
}

} // namespace

OptOutPanel::OptOutPanel(AccountState& account, Database& database, QWidget* parent)
    : QGroupBox(u"退订名单"_s, parent), m_account(account), m_db(database)
{
    setObjectName(u"optoutGroup"_s);
    optkey = Field(u"optkey"_s, u"号码"_s, 20);
    btsch = PageButton(u"btsch"_s, u"查找"_s);
    optlist = new QTreeWidget;
    optlist->setObjectName(u"optlist"_s);
    optlist->setAccessibleName(u"退订名单"_s);
    optlist->setRootIsDecorated(false);
    optlist->setSelectionMode(QAbstractItemView::ExtendedSelection);
    optlist->setHeaderLabels({u"手机号码"_s, u"退订时间"_s});
    optlist->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    optlist->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    allmobno = ValueLabel(u"allmobno"_s, u"共 0 个"_s, QString()); // "共 N 个" reads as it is
    optmob = Field(u"optmob"_s, u"添加号码"_s, 20);
    btadd = PageButton(u"btadd"_s, u"添加"_s);
    btde = PageButton(u"btde"_s, u"删除选中"_s);
    btexou = PageButton(u"btexou"_s, u"Excel导出"_s);

    auto* searchRow = new QHBoxLayout;
    auto* keyLabel = new QLabel(u"号码"_s);
    keyLabel->setBuddy(optkey);
    searchRow->addWidget(keyLabel);
    searchRow->addWidget(optkey, 1);
    searchRow->addWidget(btsch);
    auto* addRow = new QHBoxLayout;
    auto* addLabel = new QLabel(u"添加号码"_s);
    addLabel->setBuddy(optmob);
    addRow->addWidget(addLabel);
    addRow->addWidget(optmob, 1);
    addRow->addWidget(btadd);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addWidget(allmobno);
    buttonRow->addStretch();
    buttonRow->addWidget(btde);
    buttonRow->addWidget(btexou);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(searchRow);
    layout->addWidget(optlist, 1);
    layout->addLayout(addRow);
    layout->addLayout(buttonRow);

    connect(btsch, &QPushButton::clicked, this, &OptOutPanel::refresh);
    connect(optkey, &QLineEdit::returnPressed, this, &OptOutPanel::refresh);
    connect(btadd, &QPushButton::clicked, this, &OptOutPanel::handleAddClicked);
    connect(optmob, &QLineEdit::returnPressed, this, &OptOutPanel::handleAddClicked);
    connect(btde, &QPushButton::clicked, this, &OptOutPanel::handleRemoveClicked);
    connect(btexou, &QPushButton::clicked, this, &OptOutPanel::handleExportClicked);
}

void OptOutPanel::refresh()
{
    m_listedKey = Trim(optkey->text());
    list();
}

void OptOutPanel::relist()
{
    // The current number and its row are noted here because list clears the tree, which deletes
    // every item.
    QTreeWidgetItem* current = optlist->currentItem();
    const QString number = current ? current->text(0) : QString();
    const int row = current ? optlist->indexOfTopLevelItem(current) : -1;
    list();
    if (row < 0 || optlist->topLevelItemCount() == 0)
        return;
    // The same number is selected again if it is still listed. Otherwise the old row index is
    // clamped to the new end: with the current row 5 of 6 gone and 5 rows left, row 4 becomes
    // current. With no current item before, nothing is selected.
    const QList<QTreeWidgetItem*> same = optlist->findItems(number, Qt::MatchExactly);
    optlist->setCurrentItem(same.isEmpty() ? optlist->topLevelItem(qMin(row, optlist->topLevelItemCount() - 1))
                                           : same.first());
}

void OptOutPanel::list()
{
    optlist->clear();
    QList<OptOutEntry> entries;
    // On failure the error is shown, the tree stays cleared and the count reads 0.
    try {
        entries = OptOutList(m_db).Search(m_account.uid, m_listedKey);
    } catch (const QuilloError& error) {
        MessageBoxes::ShowError(this, error.message());
    }
    QList<QTreeWidgetItem*> items;
    items.reserve(entries.size());
    for (const OptOutEntry& entry : entries)
        items.append(new QTreeWidgetItem({entry.mobno, entry.intime}));
    optlist->addTopLevelItems(items);
    allmobno->setText(u"共 %1 个"_s.arg(entries.size()));
}

void OptOutPanel::handleAddClicked()
{
    // If the normalized text is empty, IsNumberText refuses it, so a blank entry gets the same
    // warning.
    const QString number = OptOutList::Normalize(optmob->text());
    if (!IsNumberText(number)) {
        MessageBoxes::ShowWarning(this, u"请输入正确的号码（只含数字）！"_s, u"提示"_s);
        return;
    }
    try {
        // A false result leads to the "already listed" box and leaves the typed number in the
        // field for the user to correct.
        if (!OptOutList(m_db).Add(m_account.uid, number)) {
            MessageBoxes::ShowInformation(this, u"号码 %1 已在退订名单中。"_s.arg(number), u"提示"_s);
            return;
        }
    } catch (const QuilloError& error) {
        MessageBoxes::ShowError(this, error.message());
        return;
    }
    optmob->clear();
    refresh();
}

void OptOutPanel::handleRemoveClicked()
{
    QStringList numbers;
    for (const QTreeWidgetItem* item : optlist->selectedItems())
        numbers.append(item->text(0));
    if (numbers.isEmpty()) {
        MessageBoxes::ShowWarning(this, u"请选择记录！"_s, u"提示"_s);
        return;
    }
    // Remove gets every selected number in one call. The list is refreshed even after a failure,
    // so it shows what the database holds.
    try {
        OptOutList(m_db).Remove(m_account.uid, numbers);
    } catch (const QuilloError& error) {
        MessageBoxes::ShowError(this, error.message());
    }
    refresh();
}

void OptOutPanel::handleExportClicked()
{
    const SpreadsheetColumnSet columns = SpreadsheetColumnSets::OptOut();
    // The rows are read with m_listedKey, the key listed last. refresh then re-reads the search
    // field before the rows are handed back for writing.
    SpreadsheetExport::ExportListing(this, u"退订名单"_s, columns, [this, columns] {
        const QueryResult rows = OptOutList(m_db).ListForExport(m_account.uid, m_listedKey);
        refresh();
        return QueryRows(rows, columns);
    });
}
