/*
 * Builds the sent-records page: a status tree, a date and text search, the keyed grid, the current
 * row's numbers, and buttons that act on the ticked rows or the current row. Every listing goes
 * through runListing, which stores its SentRecordsQuery in m_query; the export repeats that query
 * and the statistics window takes its days from it. Ticking lives in SentRecordsModel, whose count
 * signal drives the 选中 counter, while the grid's current row feeds DBMemo1, copying and saving.
 */
#include "records/sent_records_page.h"

#include "common/account_state.h"
#include "common/file_dialog.h"
#include "common/message_box.h"
#include "common/page_controls.h"
#include "common/text.h"
#include "records/send_statistics_window.h"
#include "records/sent_records_model.h"
#include "store/database.h"
#include "store_ui/spreadsheet_export_action.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDateEdit>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QTableView>
#include <QTreeWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Role under which each tree item stores the status text passed to SentRecordsQuery::ByStatus.
constexpr int kStatusRole = Qt::UserRole + 1;

} // namespace

TForm8::TForm8(AccountState& account, Database& db, QWidget* parent)
    : PageWidget(u"发送记录"_s, parent), m_account(account), m_db(db), m_records(db)
{
    auto* treeBox = new QGroupBox(u"组别"_s);
    tv1 = Named(new QTreeWidget, u"tv1"_s, u"组别"_s);
    tv1->setHeaderHidden(true);
    auto* root = new QTreeWidgetItem(tv1, {u"短信发送记录[全部]"_s});
    // An empty status on the root item means every row of the account.
    root->setData(0, kStatusRole, QString());
    for (const auto& [caption, status] : {std::pair{u"发送成功"_s, u"成功"_s}, std::pair{u"发送失败"_s, u"失败"_s},
                                          std::pair{u"待发送"_s, u"草稿"_s}, std::pair{u"结果未知"_s, u"未知"_s}}) {
        auto* child = new QTreeWidgetItem(root, {caption});
        // Each child's status is the two-character tag prefix that the Status query compares
        // against.
        child->setData(0, kStatusRole, status);
    }
    auto* treeLayout = new QVBoxLayout(treeBox);
    treeLayout->addWidget(tv1);
    treeBox->setFixedWidth(170);

    sdate = Named(new QDateEdit, u"sdate"_s, u"查询:  从"_s);
    edate = Named(new QDateEdit, u"edate"_s, u"日  至  "_s);
    for (QDateEdit* date : {sdate, edate}) {
        date->setCalendarPopup(true);
        date->setDisplayFormat(u"yyyy-MM-dd"_s);
        // Today, until handleFirstShow moves the start back seven days.
        date->setDate(QDate::currentDate());
    }
    mobkey = Named(new QLineEdit, u"mobkey"_s, u"短信内容:"_s);
    mobkey->setMaxLength(200);
    btsch = PageButton(u"btsch"_s, u"查找"_s);
    auto* searchRow = new QHBoxLayout;
    searchRow->addWidget(new QLabel(u"查询:  从"_s));
    searchRow->addWidget(sdate);
    searchRow->addWidget(new QLabel(u"日  至  "_s));
    searchRow->addWidget(edate);
    searchRow->addWidget(new QLabel(u"日"_s));
    searchRow->addSpacing(12);
    searchRow->addWidget(new QLabel(u"短信内容:"_s));
    searchRow->addWidget(mobkey, 1);
    searchRow->addWidget(btsch);

    m_model = new SentRecordsModel(m_records, this);
    wwDBGrid1 = Named(new QTableView, u"wwDBGrid1"_s, u"发送记录"_s);
    wwDBGrid1->setModel(m_model);
    SetUpListingGrid(wwDBGrid1, {5, 5, 4, 18, 18, 85});

    DBMemo1 = Named(new QPlainTextEdit, u"DBMemo1"_s, u"手机号码"_s);
    DBMemo1->setReadOnly(true);
    // Four text lines plus a margin.
    DBMemo1->setFixedHeight(DBMemo1->fontMetrics().height() * 4 + 12);
    auto* memoRow = new QHBoxLayout;
    memoRow->addWidget(new QLabel(u"手机号码"_s), 0, Qt::AlignTop);
    memoRow->addWidget(DBMemo1, 1);

    CheckBox1 = Named(new QCheckBox(u"全选"_s), u"CheckBox1"_s, u"全选"_s);
    btsend = PageButton(u"btsend"_s, u"发短信"_s);
    LbSpeedButton1 = PageButton(u"LbSpeedButton1"_s, u"发彩信"_s);
    btpv = PageButton(u"btpv"_s, u"上一条"_s);
    btnt = PageButton(u"btnt"_s, u"下一条"_s);
    btde = PageButton(u"btde"_s, u"&D删除"_s);
    btexou = PageButton(u"btexou"_s, u"Excel导出"_s);
    LbSpeedButton5 = PageButton(u"LbSpeedButton5"_s, u"复制到粘帖板"_s);
    LbSpeedButton2 = PageButton(u"LbSpeedButton2"_s, u"导出号码.."_s);
    btstat = PageButton(u"btstat"_s, u"统计"_s);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addWidget(CheckBox1);
    for (QPushButton* b : {btsend, LbSpeedButton1, btpv, btnt, btde, btexou, LbSpeedButton5, LbSpeedButton2, btstat})
        buttonRow->addWidget(b);
    buttonRow->addStretch(1);

    allmobno = PageCounter(u"allmobno"_s, u"共"_s, u"条"_s);
    selmobno = PageCounter(u"selmobno"_s, u"选中"_s, u"条"_s);
    auto* footRow = new QHBoxLayout;
    footRow->addStretch(1);
    footRow->addWidget(new QLabel(u"共"_s));
    footRow->addWidget(allmobno);
    footRow->addWidget(new QLabel(u"条   选中"_s));
    footRow->addWidget(selmobno);
    footRow->addWidget(new QLabel(u"条"_s));

    auto* right = new QVBoxLayout;
    right->addLayout(searchRow);
    right->addWidget(wwDBGrid1, 1);
    right->addLayout(memoRow);
    right->addLayout(buttonRow);
    right->addLayout(footRow);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(treeBox);
    layout->addLayout(right, 1);

    connect(tv1, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* item) { handleTreeItemChanged(item); });
    connect(btsch, &QPushButton::clicked, this, &TForm8::handleSearch);
    connect(mobkey, &QLineEdit::returnPressed, this, &TForm8::handleSearch);
    connect(CheckBox1, &QCheckBox::toggled, this, &TForm8::handleSelectAll);
    connect(btsend, &QPushButton::clicked, this, &TForm8::handleResend);
    connect(btpv, &QPushButton::clicked, this, [this] { moveCurrent(-1); });
    connect(btnt, &QPushButton::clicked, this, [this] { moveCurrent(1); });
    connect(btde, &QPushButton::clicked, this, &TForm8::handleDelete);
    connect(btexou, &QPushButton::clicked, this, &TForm8::handleExport);
    connect(LbSpeedButton5, &QPushButton::clicked, this, &TForm8::handleCopyNumbers);
    connect(LbSpeedButton2, &QPushButton::clicked, this, &TForm8::handleSaveNumbers);
    connect(btstat, &QPushButton::clicked, this, &TForm8::openStatistics);
    // The 选中 counter follows the model, so select-all, single ticks and deletes all update it.
    connect(m_model, &SentRecordsModel::selectedCountChanged, this,
            [this](int count) { selmobno->setText(QString::number(count)); });
    connect(wwDBGrid1->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this] { showCurrentNumbers(); });
    // The check box of the "选择" column takes a click; Space does the same for the current row.
    TickCurrentRowOnSpace(wwDBGrid1, m_model);
    // After a delete the current row may hold a different record or none, so the numbers box is
    // refreshed.
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, [this] { showCurrentNumbers(); });

    // Created at start-up, before the log-in: the account id is usually still empty here. A
    // database that cannot be read yet is reported by the log-in's own first use of it, not
    // by a box before any window shows; the listing stays empty.
    m_query = SentRecordsQuery::Initial(m_account.uid);
    try {
        m_model->setListing(m_records.ListKeys(m_query));
    } catch (const QuilloError&) {
    }
    allmobno->setText(QString::number(m_model->rowCount()));
    if (m_model->rowCount() > 0)
        wwDBGrid1->setCurrentIndex(m_model->index(0, SentRecordsModel::Status));
    showCurrentNumbers();
}

TForm8::~TForm8() = default;

void TForm8::handleFirstShow()
{
    tv1->expandAll();
    // The search range starts as the seven days before today, plus today.
    sdate->setDate(QDate::currentDate().addDays(-7));
    edate->setDate(QDate::currentDate());
}

void TForm8::runListing(const SentRecordsQuery& query)
{
    m_query = query;
    try {
        m_model->setListing(m_records.ListKeys(query));
    } catch (const QuilloError& error) {
        // The grid is left empty, the counter keeps the last listing's count.
        m_model->setListing({});
        MessageBoxes::ShowError(this, error.message());
        return;
    }
    allmobno->setText(QString::number(m_model->rowCount()));
    if (m_model->rowCount() > 0)
        wwDBGrid1->setCurrentIndex(m_model->index(0, SentRecordsModel::Status));
    showCurrentNumbers();
}

void TForm8::showCurrentNumbers()
{
    const QModelIndex current = wwDBGrid1->currentIndex();
    // Shows the raw mobno text, commas included; NumbersText is applied only when copying and
    // saving.
    DBMemo1->setPlainText(current.isValid() ? m_model->recordAt(current.row()).mobno : QString());
}

QString TForm8::currentNumbersText() const
{
    const QModelIndex current = wwDBGrid1->currentIndex();
    return current.isValid() ? NumbersText(m_model->recordAt(current.row()).mobno) : QString();
}

void TForm8::handleTreeItemChanged(QTreeWidgetItem* item)
{
    // currentItemChanged can pass null when the tree loses its current item; nothing is listed
    // then.
    if (item)
        runListing(SentRecordsQuery::ByStatus(m_account.uid, item->data(0, kStatusRole).toString()));
}

void TForm8::handleSearch()
{
    // The key is trimmed before Search looks for it between the two picked days.
    runListing(SentRecordsQuery::Search(m_account.uid, sdate->date(), edate->date(), Trim(mobkey->text())));
}

void TForm8::handleSelectAll(bool checked)
{
    if (checked)
        m_model->selectAll();
    else
        m_model->clearSelection();
}

void TForm8::handleResend()
{
    if (m_model->selectedCount() == 0) {
        MessageBoxes::ShowWarning(this, u"请选择记录！"_s, u"提示"_s);
        return;
    }
    QStringList mobnos;
    bool unknown = false;
    // Rows come in ticking order, so the numbers follow the order in which the user ticked them.
    const QList<int> rows = m_model->selectedRows();
    mobnos.reserve(rows.size());
    for (int row : rows) {
        const SentRecord& record = m_model->recordAt(row);
        mobnos.append(record.mobno);
        // A single row whose tag starts with 未知 is enough to ask before anything is sent.
        unknown = unknown || record.tag.startsWith(u"未知"_s);
    }
    // Numbers that may have reached the gateway already are sent again only when the user says so.
    if (unknown &&
        MessageBoxes::AskQuestion(this, u"这些号码的发送结果未知，可能已经发出。确定再发一次吗？"_s, u"发送结果未知"_s,
                                  MessageBoxes::Buttons::YesNo) != MessageBoxes::Answer::Yes)
        return;
    // The page itself sends nothing; the receiver gets one mobno text per ticked row.
    emit resendRequested(mobnos);
}

void TForm8::handleDelete()
{
    if (m_model->selectedCount() == 0) {
        MessageBoxes::ShowWarning(this, u"记录为空.请选择记录！"_s, u"提示"_s);
        return;
    }
    QList<qint64> keys;
    for (int row : m_model->selectedRows())
        keys.append(m_model->keyAt(row));
    // Only the keys Delete reports as gone leave the grid, so after a failure part way through,
    // the remaining rows stay listed.
    const QList<qint64> deleted = m_records.Delete(keys);
    // Clears every tick, including those on rows that were not deleted.
    m_model->clearSelection();
    m_model->removeKeys(deleted);
    // Blocked so that unchecking the box does not reach handleSelectAll.
    const QSignalBlocker blocker(CheckBox1);
    CheckBox1->setChecked(false);
}

void TForm8::handleExport()
{
    // A copy, so the export runs the listing it started from even if m_query changes before the
    // callback runs.
    const SentRecordsQuery query = m_query;
    SpreadsheetExport::ExportListing(this, caption(), SpreadsheetColumnSets::SentRecords(), [this, query] {
        QueryResult rows = m_records.ListForExport(query);
        // The grid is listed again with the same query so it matches the exported rows; its last
        // row then becomes current.
        m_model->setListing(m_records.ListKeys(query));
        if (m_model->rowCount() > 0)
            wwDBGrid1->setCurrentIndex(m_model->index(m_model->rowCount() - 1, SentRecordsModel::Status));
        showCurrentNumbers();
        return QueryRows(rows, SpreadsheetColumnSets::SentRecords());
    });
}

void TForm8::handleCopyNumbers()
{
    // Copies empty text when no row is current; the message shows either way.
    QApplication::clipboard()->setText(currentNumbersText());
    MessageBoxes::ShowPlain(this, u"已复制。按Ctrl+V粘贴号码。"_s);
}

void TForm8::handleSaveNumbers()
{
    // An existing file is overwritten without asking.
    const QString chosen = FileDialogs::SaveFileName(
        this, u"导出号码"_s, QString(), u"*.txt (*.txt);;*.text (*.text)"_s, FileDialogs::Overwrite::DontConfirm);
    if (chosen.isEmpty())
        return;
    // "list.txt" chosen in the dialog is written as "list.txt.text".
    const QString name = NumbersFileName(chosen);
    // QSaveFile writes aside and replaces the target only on commit, so a failed write leaves any
    // existing file unchanged.
    QSaveFile file(name);
    // The file holds the bytes ToGbk gives for the CR LF separated numbers.
    const QByteArray bytes = ToGbk(currentNumbersText());
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        MessageBoxes::ShowError(this, u"无法写入文件 %1：%2"_s.arg(name, file.errorString()));
        return;
    }
    MessageBoxes::ShowPlain(this, u"成功导出至："_s + name);
}

void TForm8::moveCurrent(int step)
{
    // With no current row, row() is -1, so 下一条 moves to row 0 and 上一条 does nothing. At either end
    // of the list the step is ignored.
    const int row = wwDBGrid1->currentIndex().row() + step;
    if (row >= 0 && row < m_model->rowCount())
        wwDBGrid1->setCurrentIndex(m_model->index(row, SentRecordsModel::Status));
}

SendStatisticsWindow* TForm8::openStatistics()
{
    // Made once and reused while it is open; the window deletes itself when closed.
    if (!m_statistics) {
        m_statistics = new SendStatisticsWindow(m_account, m_db, this);
        m_statistics->setAttribute(Qt::WA_DeleteOnClose);
    }
    // After a search the chart covers the search's days; otherwise it covers the last 30 days up
    // to today.
    const bool searched = m_query.kind == SentRecordsQuery::Kind::Search;
    const QDate today = QDate::currentDate();
    m_statistics->show();
    m_statistics->raise();
    m_statistics->activateWindow();
    // The window is shown before the range is set, so a range over 366 days is refused with the
    // window open and its earlier chart kept.
    m_statistics->showRange(searched ? m_query.firstDay : SendStatistics::DefaultFirstDay(today),
                            searched ? m_query.lastDay : today);
    return m_statistics;
}
