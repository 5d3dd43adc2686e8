#include "addressbook/contacts_page.h"

#include "addressbook/contact_files.h"
#include "addressbook/contacts_model.h"
#include "common/account_state.h"
#include "common/file_dialog.h"
#include "common/message_box.h"
#include "common/page_controls.h"
#include "common/text.h"
#include "store/database.h"
#include "store_ui/category_tree_panel.h"
#include "store_ui/spreadsheet_export_action.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDrag>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

const QString TForm4::kContactsMimeType = u"application/x-quillo-contacts"_s;

namespace {

// A search's first rows: the screenful and more, found within a fraction of the time a
// person notices; then slices short enough that keys and clicks are answered between them.
constexpr qsizetype kFirstKeys = 1000;
constexpr std::chrono::milliseconds kFirstKeysBudget{60};
constexpr qsizetype kMoreKeys = 50000;
constexpr std::chrono::milliseconds kMoreKeysBudget{25};

// The distance the mouse travels with its button down before the grid's rows are dragged.
constexpr int kDragStartDistance = 5;

// Enter in a cell editor ends the editing with the text kept, then lets the page check and
// store the row, as Enter on the grid does.
class ContactCellDelegate : public QStyledItemDelegate
{
public:
    ContactCellDelegate(QObject* parent, std::function<void()> onEnter)
        : QStyledItemDelegate(parent), m_onEnter(std::move(onEnter))
    {
    }

protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        auto* editor = qobject_cast<QWidget*>(object);
        if (editor && event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                emit commitData(editor);
                emit closeEditor(editor, NoHint);
                m_onEnter();
                return true;
            }
        }
        return QStyledItemDelegate::eventFilter(object, event);
    }

private:
    std::function<void()> m_onEnter;
};

} // namespace

// The grid: Enter stores the current row, Down on a new last row drops it, and a press
// followed by a move of a few pixels drags the selected rows.
class ContactsGrid : public QTableView
{
public:
    explicit ContactsGrid(TForm4* page) : m_page(page) {}

    // Hands the text of an open cell editor to the model, as leaving the cell does.
    void commitOpenEditor()
    {
        if (state() != EditingState)
            return;
        for (QWidget* child : viewport()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            commitData(child); // ignores widgets that are no editor
    }

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && state() != EditingState) {
            m_page->handleEnter();
            return;
        }
        if (event->key() == Qt::Key_Down && m_page->discardNewRowOnDown())
            return;
        QTableView::keyPressEvent(event);
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        m_pressed = event->button() == Qt::LeftButton;
        m_pressPosition = event->position().toPoint();
        QTableView::mousePressEvent(event);
    }

    void mouseDoubleClickEvent(QMouseEvent* event) override
    {
        m_pressed = false;
        QTableView::mouseDoubleClickEvent(event);
    }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (m_pressed && (event->buttons() & Qt::LeftButton) && state() != EditingState &&
            (event->position().toPoint() - m_pressPosition).manhattanLength() >= kDragStartDistance) {
            m_pressed = false;
            m_page->startContactsDrag();
            return;
        }
        QTableView::mouseMoveEvent(event);
    }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        m_pressed = false;
        QTableView::mouseReleaseEvent(event);
    }

private:
    TForm4* m_page;
    bool m_pressed = false;
    QPoint m_pressPosition;
};

TForm4::TForm4(AccountState& account, Database& db, QWidget* parent)
    : PageWidget(u"名片夹"_s, parent), m_account(account), m_contacts(db)
{
    m_tree = new CategoryTreePanel(m_account, db, u"tel"_s, u"您确认要移动到目录吗？"_s, u"右键操作"_s);
    m_tree->setFixedWidth(190);
    QAction* importAction = m_tree->addMenuAction(u"导入数据"_s);

    ComboBox1 = Named(new QComboBox, u"ComboBox1"_s, u"查找方式"_s);
    ComboBox1->addItems({u"按姓名"_s, u"按号码"_s});
    keystr = Named(new QLineEdit, u"keystr"_s, u"关键字"_s);
    keystr->setMaxLength(20);
    btsch = PageButton(u"btsch"_s, u"查找"_s);
    allmobno = PageCounter(u"allmobno"_s, u"共"_s, u"条"_s);
    selmobno = PageCounter(u"selmobno"_s, u"选中"_s, u"条记录"_s);
    auto* searchRow = new QHBoxLayout;
    searchRow->addWidget(ComboBox1);
    searchRow->addWidget(keystr, 1);
    searchRow->addWidget(btsch);
    searchRow->addSpacing(12);
    searchRow->addWidget(new QLabel(u"共"_s));
    searchRow->addWidget(allmobno);
    searchRow->addWidget(new QLabel(u"条   选中"_s));
    searchRow->addWidget(selmobno);
    searchRow->addWidget(new QLabel(u"条记录"_s));

    m_model = new ContactsModel(m_contacts, this);
    wwDBGrid1 = Named(new ContactsGrid(this), u"wwDBGrid1"_s, u"名片夹"_s);
    wwDBGrid1->setModel(m_model);
    SetUpListingGrid(wwDBGrid1, {5, 14, 18, 25, 100});
    wwDBGrid1->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                               QAbstractItemView::AnyKeyPressed);
    wwDBGrid1->setItemDelegate(new ContactCellDelegate(wwDBGrid1, [this] { handleEnter(); }));
    TickCurrentRowOnSpace(wwDBGrid1, m_model);

    btadd = PageButton(u"btadd"_s, u"&A新增"_s);
    btpv = PageButton(u"btpv"_s, u"上一条"_s);
    btnt = PageButton(u"btnt"_s, u"下一条"_s);
    CheckBox1 = Named(new QCheckBox(u"全选"_s), u"CheckBox1"_s, u"全选"_s);
    btde = PageButton(u"btde"_s, u"&D删除"_s);
    btsend = PageButton(u"btsend"_s, u"发短信"_s);
    LbSpeedButton1 = PageButton(u"LbSpeedButton1"_s, u"发彩信"_s);
    btexin = PageButton(u"btexin"_s, u"Excel 导入"_s);
    btexou = PageButton(u"btexou"_s, u"Excel导出"_s);
    btexcard = PageButton(u"btexcard"_s, u"名片导出"_s);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addWidget(btadd);
    buttonRow->addWidget(btpv);
    buttonRow->addWidget(btnt);
    buttonRow->addWidget(CheckBox1);
    for (QPushButton* b : {btde, btsend, LbSpeedButton1, btexin, btexou, btexcard})
        buttonRow->addWidget(b);
    buttonRow->addStretch(1);

    auto* right = new QVBoxLayout;
    right->addLayout(searchRow);
    right->addWidget(wwDBGrid1, 1);
    right->addLayout(buttonRow);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(m_tree);
    layout->addLayout(right, 1);

    connect(btsch, &QPushButton::clicked, this, &TForm4::handleSearch);
    connect(keystr, &QLineEdit::returnPressed, this, &TForm4::handleSearch);
    connect(btadd, &QPushButton::clicked, this, &TForm4::handleAdd);
    connect(btpv, &QPushButton::clicked, this, [this] { moveCurrent(-1); });
    connect(btnt, &QPushButton::clicked, this, [this] { moveCurrent(1); });
    connect(CheckBox1, &QCheckBox::toggled, this, &TForm4::handleSelectAll);
    connect(btde, &QPushButton::clicked, this, &TForm4::handleDelete);
    connect(btsend, &QPushButton::clicked, this, &TForm4::handleSend);
    // "发彩信" has no action.
    connect(btexin, &QPushButton::clicked, this, &TForm4::openImportWindow);
    connect(btexou, &QPushButton::clicked, this, &TForm4::handleExport);
    connect(btexcard, &QPushButton::clicked, this, &TForm4::handleExportCards);
    m_tree->setExternalDragSource(wwDBGrid1);
    connect(m_tree, &CategoryTreePanel::currentCategoryChanged, this,
            [this](qint32 id) { runListing(ContactsQuery::ListContacts(m_account.uid, id)); });
    connect(m_tree, &CategoryTreePanel::externalDropConfirmed, this, &TForm4::moveSelectedContactsTo);
    connect(m_tree, &CategoryTreePanel::deleteCategoryConfirmed, this, &TForm4::handleDeleteCategory);
    connect(importAction, &QAction::triggered, this, &TForm4::openImportWindow);
    connect(m_model, &ContactsModel::selectedCountChanged, this,
            [this](int count) { selmobno->setText(QString::number(count)); });
    connect(wwDBGrid1->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current, const QModelIndex& previous) {
                handleCurrentRowChanged(current.row(), previous.row());
            });

    m_query = ContactsQuery::ListContacts(m_account.uid, 0);
}

TForm4::~TForm4() = default;

qint64 TForm4::currentCategory() const
{
    return m_tree->currentCategoryId();
}

void TForm4::refreshListing()
{
    runListing(m_query);
}

void TForm4::handleFirstShow()
{
    m_tree->LoadTree();
    runListing(ContactsQuery::ListContacts(m_account.uid, 0));
}

bool TForm4::relist()
{
    // A row being typed is not stored behind the user's back: the listing waits.
    if (m_model->editedRow() >= 0)
        return false;
    RelistKeepingCurrent(
        wwDBGrid1, [this](int row) { return m_model->keyAt(row); }, [this] { runListing(m_query); });
    return true;
}

void TForm4::runListing(const ContactsQuery& query)
{
    // A row being edited is stored (or refused) before the listing replaces it, as when the
    // cursor leaves it: typed contacts are never dropped unseen.
    finishEdit();
    m_query = query;
    m_keyReader.reset();
    // A search reads every contact of the account: its first rows are shown as soon as
    // they are found (as a listing's are), the rest follow while the page stays usable.
    const bool search = query.kind == ContactsQuery::Kind::Search;
    // On a failure the grid is left empty, the counter keeps the last listing's count.
    const bool listed = LoadListing(this, *m_model, [&] {
        if (!search)
            return m_contacts.ListKeys(query);
        auto reader = m_contacts.ReadKeys(query);
        QList<qint64> first = reader->next(kFirstKeys, kFirstKeysBudget);
        if (!reader->atEnd())
            m_keyReader = std::move(reader);
        return first;
    });
    if (!listed)
        return;
    ShowNewListing(wwDBGrid1, CheckBox1, allmobno, ContactsModel::Number);
    if (m_keyReader)
        QTimer::singleShot(0, this, &TForm4::readMoreKeys);
}

void TForm4::readMoreKeys()
{
    if (!m_keyReader)
        return;
    try {
        m_model->appendListing(m_keyReader->next(kMoreKeys, kMoreKeysBudget));
    } catch (const QuilloError& error) {
        m_keyReader.reset();
        MessageBoxes::ShowError(this, error.message());
        return;
    }
    allmobno->setText(QString::number(m_model->rowCount()));
    if (m_keyReader->atEnd())
        m_keyReader.reset();
    else
        QTimer::singleShot(0, this, &TForm4::readMoreKeys);
}

void TForm4::handleSearch()
{
    const bool byName = ComboBox1->currentText() == u"按姓名"_s;
    runListing(ContactsQuery::SearchContacts(m_account.uid, byName, Trim(keystr->text())));
}

void TForm4::handleAdd()
{
    // The row being edited is stored (or refused) first, as when the cursor leaves it.
    finishEdit();
    const int row = m_model->appendNewRow(NewContact(m_account.uid, currentCategory()));
    const QModelIndex cell = m_model->index(row, ContactsModel::Number);
    wwDBGrid1->setCurrentIndex(cell);
    wwDBGrid1->scrollTo(cell);
    wwDBGrid1->setFocus();
}

void TForm4::handleEnter()
{
    const QModelIndex current = wwDBGrid1->currentIndex();
    if (!current.isValid())
        return;
    // Enter on a row without changes has nothing to store and says nothing.
    showStoreResult(int(m_model->storeRow(current.row())));
}

void TForm4::handleCurrentRowChanged(int current, int previous)
{
    Q_UNUSED(current);
    if (previous >= 0 && previous == m_model->editedRow())
        finishEdit();
}

void TForm4::finishEdit()
{
    static_cast<ContactsGrid*>(wwDBGrid1)->commitOpenEditor();
    const int edited = m_model->editedRow();
    if (edited < 0)
        return;
    // Stored with the same check as Enter; a new row left untouched goes away.
    if (m_model->isNewRow(edited) && !m_model->isEditedRowModified())
        m_model->cancelEdit();
    else
        showStoreResult(int(m_model->storeRow(edited)));
}

bool TForm4::discardNewRowOnDown()
{
    const int row = wwDBGrid1->currentIndex().row();
    if (row < 0 || row != m_model->rowCount() - 1 || !m_model->isNewRow(row))
        return false;
    // An open editor goes with its row, its text not kept.
    m_model->cancelEdit();
    return true;
}

void TForm4::showStoreResult(int result)
{
    switch (ContactsModel::StoreResult(result)) {
    case ContactsModel::StoreResult::EmptyNumber:
    case ContactsModel::StoreResult::Failed:
        MessageBoxes::ShowPlain(this, u"输入有误!"_s);
        break;
    case ContactsModel::StoreResult::InvalidNumber:
        MessageBoxes::ShowPlain(this, u"手机号码请输入数字"_s);
        break;
    case ContactsModel::StoreResult::NothingToStore:
    case ContactsModel::StoreResult::Stored:
        break;
    }
}

void TForm4::handleSelectAll(bool checked)
{
    if (checked)
        m_model->selectAll();
    else
        m_model->clearSelection();
}

void TForm4::handleDelete()
{
    if (m_model->selectedCount() == 0) {
        MessageBoxes::ShowWarning(this, u"记录为空.请选择记录！"_s, u"提示"_s);
        return;
    }
    const QList<qint64> keys = m_model->selectedKeys();
    const bool newRowSelected = m_model->selectedRows().size() != keys.size();
    bool deleted = true;
    try {
        m_contacts.DeleteContacts(keys);
    } catch (const QuilloError&) {
        // Not reported; the transaction leaves every row in place.
        deleted = false;
    }
    m_model->clearSelection();
    if (deleted) {
        if (newRowSelected)
            m_model->cancelEdit();
        m_model->removeKeys(keys);
    }
    const QSignalBlocker blocker(CheckBox1);
    CheckBox1->setChecked(false);
}

void TForm4::handleSend()
{
    if (m_model->selectedCount() == 0) {
        MessageBoxes::ShowWarning(this, u"请选择记录！"_s, u"提示"_s);
        return;
    }
    emit sendNumbersRequested(SelectedNumbers(m_model->selectedContacts()));
}

void TForm4::handleExportCards()
{
    // The listed contacts as phones and web shops take them: CSV (UTF-8 with a byte-order
    // mark) or vCard 3.0, chosen by the file type.
    const QString csvFilter = u"CSV 文件 (*.csv)"_s;
    const QString path =
        FileDialogs::SaveFileName(this, u"名片导出"_s, caption() + u".csv"_s, csvFilter + u";;vCard 名片 (*.vcf)"_s);
    if (path.isEmpty())
        return;
    try {
        finishEdit();
        const QueryResult result = m_contacts.ListForExport(m_query);
        QList<ContactRow> rows;
        rows.reserve(result.rows.size());
        for (const QVariantList& row : result.rows)
            rows.append({row.value(0).toString(), row.value(1).toString(), row.value(2).toString(),
                         row.value(3).toString(), int(rows.size()) + 1});
        if (path.endsWith(u".vcf"_s, Qt::CaseInsensitive))
            WriteContactsVcard(path, rows);
        else
            WriteContactsCsv(path, rows);
        MessageBoxes::ShowPlain(this, u"已导出 %1 条名片到：%2"_s.arg(rows.size()).arg(QDir::toNativeSeparators(path)));
    } catch (const QuilloError& error) {
        MessageBoxes::ShowError(this, error.message());
    }
}

void TForm4::handleExport()
{
    const ContactsQuery query = m_query;
    SpreadsheetExport::ExportListing(this, caption(), SpreadsheetColumnSets::Contacts(), [this, query] {
        finishEdit();
        QueryResult rows = m_contacts.ListForExport(query);
        m_model->setListing(m_contacts.ListKeys(query));
        // The new listing has nothing selected; "全选" says so.
        const QSignalBlocker blocker(CheckBox1);
        CheckBox1->setChecked(false);
        if (m_model->rowCount() > 0)
            wwDBGrid1->setCurrentIndex(m_model->index(m_model->rowCount() - 1, ContactsModel::Number));
        return QueryRows(rows, SpreadsheetColumnSets::Contacts());
    });
}

void TForm4::openImportWindow()
{
    emit importRequested(currentCategory());
}

void TForm4::startContactsDrag()
{
    auto* drag = new QDrag(wwDBGrid1);
    auto* mime = new QMimeData;
    mime->setData(kContactsMimeType, QByteArray::number(m_model->selectedCount()));
    drag->setMimeData(mime);
    drag->exec(Qt::CopyAction | Qt::MoveAction);
}

void TForm4::moveSelectedContactsTo(qint64 category)
{
    try {
        m_contacts.MoveContacts(m_model->selectedKeys(), category);
    } catch (const QuilloError&) {
        // Not reported; the transaction leaves every contact where it was.
        return;
    }
    m_model->clearSelection();
    runListing(m_query);
}

void TForm4::handleDeleteCategory(qint64 category)
{
    // The category's own contacts first, then every contact of the account is listed; the
    // panel deletes the category afterwards, or keeps it when this failed.
    try {
        m_contacts.DeleteCategoryContacts(m_account.uid, category);
    } catch (const QuilloError&) {
        m_tree->abortCategoryDelete();
        return;
    }
    runListing(ContactsQuery::ListContacts(m_account.uid, 0));
}

void TForm4::moveCurrent(int step)
{
    const int row = wwDBGrid1->currentIndex().row() + step;
    if (row >= 0 && row < m_model->rowCount())
        wwDBGrid1->setCurrentIndex(m_model->index(row, qMax(1, wwDBGrid1->currentIndex().column())));
}
