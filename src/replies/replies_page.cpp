/*
 * Builds the replies page: a detail panel for the current reply, a search row, the grid over
 * RepliesModel, and a row of buttons and counters. Every listing goes through runListing, which
 * records its query in m_query so that relist and the export repeat it. New replies are fetched on
 * a worker task, started either by the refresh button or by each tick of Timer1. The answer is
 * stored with StoreReplyAnswer. When that stores something or fails, polling stops and the whole
 * account is listed again. The ticked numbers leave the page through answerRequested.
 */
#include "replies/replies_page.h"

#include "common/account_state.h"
#include "common/background_task.h"
#include "common/message_box.h"
#include "common/page_controls.h"
#include "common/text.h"
#include "replies/replies_model.h"
#include "store/database.h"
#include "store/opt_out_list.h"
#include "store_ui/spreadsheet_export_action.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

// A read-only line edit for the detail panel, named for lookup and accessibility.
QLineEdit* detail(const QString& name, const QString& accessibleName)
{
    auto* box = Named(new QLineEdit, name, accessibleName);
    box->setReadOnly(true);
    return box;
}

} // namespace

TForm6::TForm6(AccountState& account, Database& db, QWidget* parent)
    : PageWidget(u"接收回复短信"_s, parent), m_account(account), m_db(db), m_replies(db), m_source(&RequestReplyAnswer)
{
    auto* detailBox = new QGroupBox(u"回复详细信息"_s);
    DBEdit1 = detail(u"DBEdit1"_s, u"回复手机号码"_s);
    DBEdit2 = detail(u"DBEdit2"_s, u"姓名"_s);
    DBEdit3 = detail(u"DBEdit3"_s, u"端口"_s);
    DBEdit4 = detail(u"DBEdit4"_s, u"回复时间"_s);
    DBMemo1 = Named(new QPlainTextEdit, u"DBMemo1"_s, u"回复内容"_s);
    DBMemo1->setReadOnly(true);
    auto* detailLayout = new QFormLayout(detailBox);
    detailLayout->setRowWrapPolicy(QFormLayout::WrapAllRows);
    detailLayout->addRow(u"回复手机号码"_s, DBEdit1);
    detailLayout->addRow(u"姓名"_s, DBEdit2);
    detailLayout->addRow(u"端口"_s, DBEdit3);
    detailLayout->addRow(u"回复时间"_s, DBEdit4);
    detailLayout->addRow(u"回复内容"_s, DBMemo1);
    detailBox->setFixedWidth(200);

    LbSpeedButton1 = PageButton(u"LbSpeedButton1"_s, u"刷新接收"_s);
    ComboBox1 = Named(new QComboBox, u"ComboBox1"_s, u"查找"_s);
    ComboBox1->addItems({u"按号码"_s, u"按内容"_s});
    keystr = Named(new QLineEdit, u"keystr"_s, u"关键字"_s);
    keystr->setMaxLength(20);
    btsch = PageButton(u"btsch"_s, u"查找"_s);
    auto* searchRow = new QHBoxLayout;
    searchRow->addWidget(LbSpeedButton1);
    searchRow->addSpacing(12);
    searchRow->addWidget(new QLabel(u"查找  "_s));
    searchRow->addWidget(ComboBox1);
    searchRow->addWidget(new QLabel(u"关键字"_s));
    searchRow->addWidget(keystr, 1);
    searchRow->addWidget(btsch);

    m_model = new RepliesModel(m_replies, this);
    wwDBGrid1 = Named(new QTableView, u"wwDBGrid1"_s, u"接收回复短信"_s);
    wwDBGrid1->setModel(m_model);
    // One width per column, in the model's Column order.
    SetUpListingGrid(wwDBGrid1, {5, 12, 12, 15, 18, 58});

    CheckBox1 = Named(new QCheckBox(u"全选"_s), u"CheckBox1"_s, u"全选"_s);
    btsend = PageButton(u"btsend"_s, u"发短信"_s);
    btpv = PageButton(u"btpv"_s, u"上一条"_s);
    btnt = PageButton(u"btnt"_s, u"下一条"_s);
    btde = PageButton(u"btde"_s, u"&D删除"_s);
    btexou = PageButton(u"btexou"_s, u"Excel导出"_s);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addWidget(CheckBox1);
    for (QPushButton* b : {btsend, btpv, btnt, btde, btexou})
        buttonRow->addWidget(b);
    buttonRow->addStretch(1);
    allmobno = PageCounter(u"allmobno"_s, u"共"_s, u"条"_s);
    selmobno = PageCounter(u"selmobno"_s, u"选中"_s, u"条"_s);
    buttonRow->addWidget(new QLabel(u"共"_s));
    buttonRow->addWidget(allmobno);
    buttonRow->addWidget(new QLabel(u"条/选中"_s));
    buttonRow->addWidget(selmobno);
    buttonRow->addWidget(new QLabel(u"条"_s));

    auto* right = new QVBoxLayout;
    right->addLayout(searchRow);
    right->addWidget(wwDBGrid1, 1);
    right->addLayout(buttonRow);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(detailBox);
    layout->addLayout(right, 1);

    // A page that another page covers keeps polling: the timer belongs to the page, not its showing.
    Timer1 = new QTimer(this);
    Timer1->setObjectName(u"Timer1"_s);
    // The timer is only configured here; handleFirstShow starts it, so no poll runs before the
    // page is first shown.
    Timer1->setInterval(kPollIntervalMs);

    connect(Timer1, &QTimer::timeout, this, &TForm6::poll);
    connect(LbSpeedButton1, &QPushButton::clicked, this, &TForm6::refresh);
    connect(btsch, &QPushButton::clicked, this, [this] { runListing(searchQuery()); });
    connect(keystr, &QLineEdit::returnPressed, this, [this] { runListing(searchQuery()); });
    connect(CheckBox1, &QCheckBox::toggled, this, &TForm6::handleSelectAll);
    connect(btsend, &QPushButton::clicked, this, &TForm6::handleAnswer);
    connect(btpv, &QPushButton::clicked, this, [this] { moveCurrent(-1); });
    connect(btnt, &QPushButton::clicked, this, [this] { moveCurrent(1); });
    connect(btde, &QPushButton::clicked, this, &TForm6::handleDelete);
    connect(btexou, &QPushButton::clicked, this, &TForm6::handleExport);
    connect(m_model, &RepliesModel::selectedCountChanged, this,
            [this](int count) { selmobno->setText(QString::number(count)); });
    connect(wwDBGrid1->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] { showCurrent(); });
    // The check box of the "选择" column takes a click; Space does the same for the current row.
    TickCurrentRowOnSpace(wwDBGrid1, m_model);
}

TForm6::~TForm6() = default;

void TForm6::setPollInterval(int milliseconds)
{
    Timer1->setInterval(milliseconds);
}

void TForm6::handleFirstShow()
{
    runListing(RepliesQuery::All(m_account.uid));
    Timer1->start();
}

void TForm6::refresh()
{
    fetch(true);
}

void TForm6::poll()
{
    fetch(false);
}

void TForm6::fetch(bool userAsked)
{
    // Refused while the previous fetch is still under way: a tick never starts a second one.
    if (m_fetching || BusyScope::isBusy(this))
        return;
    // Trimmed copies go into the task, so the worker never reads m_account.
    const QString uid = Trim(m_account.uid);
    const QString pwd = Trim(m_account.pwd);
    // The source is copied into the task, so a later setAnswerSource does not affect a fetch
    // already running.
    auto task = [source = m_source, uid, pwd]() -> std::optional<QString> {
        try {
            return source(uid, pwd);
        } catch (...) {
            return std::nullopt; // every failure of the request only ends in the outcome
        }
    };
    auto then = [this, uid](const std::optional<QString>& answer) {
        m_fetching = false;
        const ReplyFetchOutcome outcome =
            answer ? StoreReplyAnswer(m_db, uid, *answer, ReadOptOutWords()) : ReplyFetchOutcome::Failed;
        if (outcome != ReplyFetchOutcome::None) {
            Timer1->stop();
            runListing(RepliesQuery::All(m_account.uid));
        }
        emit fetchFinished(outcome);
    };
    m_fetching = true;
    // Only a fetch the user started shows as work under way; a poll runs unseen, whatever
    // page is showing.
    if (userAsked)
        RunInBackground(this, std::move(task), std::move(then));
    else
        RunQuietlyInBackground(this, std::move(task), std::move(then));
}

bool TForm6::relist()
{
    RelistKeepingCurrent(
        wwDBGrid1, [this](int row) { return m_model->keyAt(row); }, [this] { runListing(m_query); });
    return true;
}

void TForm6::runListing(const RepliesQuery& query)
{
    // m_query is recorded before loading, so relist and the export repeat this query even when
    // loading fails.
    m_query = query;
    // On a failure the grid is left empty, the counter keeps the last listing's count.
    if (!LoadListing(this, *m_model, [&] { return m_replies.ListKeys(query); }))
        return;
    ShowNewListing(wwDBGrid1, CheckBox1, allmobno, RepliesModel::Number);
    showCurrent();
}

RepliesQuery TForm6::searchQuery() const
{
    // Combo index 0 searches numbers; any other index searches the text.
    const auto field = ComboBox1->currentIndex() == 0 ? RepliesQuery::Field::Number : RepliesQuery::Field::Text;
    return RepliesQuery::Search(m_account.uid, field, Trim(keystr->text()));
}

void TForm6::showCurrent()
{
    const QModelIndex current = wwDBGrid1->currentIndex();
    // With no current row, a default ReplyRow empties every detail box.
    const ReplyRow row = current.isValid() ? m_model->rowAt(current.row()) : ReplyRow{};
    DBEdit1->setText(row.mobno);
    DBEdit2->setText(row.tname);
    DBEdit3->setText(row.msp);
    DBEdit4->setText(row.intime);
    DBMemo1->setPlainText(row.msg);
}

void TForm6::handleSelectAll(bool checked)
{
    if (checked)
        m_model->selectAll();
    else
        m_model->clearSelection();
}

void TForm6::handleAnswer()
{
    if (m_model->selectedCount() == 0) {
        MessageBoxes::ShowWarning(this, u"请选择记录！"_s, u"提示"_s);
        return;
    }
    QStringList mobnos;
    // selectedRows gives the order of ticking. rowAt may read the database; a reply deleted
    // meanwhile gives an empty number.
    for (int row : m_model->selectedRows())
        mobnos.append(m_model->rowAt(row).mobno);
    emit answerRequested(mobnos);
}

void TForm6::handleDelete()
{
    const QModelIndex current = wwDBGrid1->currentIndex();
    if (!current.isValid())
        return;
    try {
        // Only the current row's reply is deleted, not the ticked rows. Every contact row of that
        // bid goes with it.
        m_replies.Delete(m_model->keyAt(current.row()).bid);
    } catch (const QuilloError&) {
        // A failed delete leaves the listing as it was, without a message.
        return;
    }
    // The listing is rerun from the search row's current field and key.
    runListing(searchQuery());
}

void TForm6::handleExport()
{
    // Copied so the export uses the conditions of the listing shown when it was asked for.
    const RepliesQuery query = m_query;
    SpreadsheetExport::ExportListing(this, caption(), SpreadsheetColumnSets::Replies(), [this, query] {
        QueryResult rows = m_replies.ListForExport(query);
        // Relists the same query and makes the last row current, then refreshes the detail panel.
        m_model->setListing(m_replies.ListKeys(query));
        if (m_model->rowCount() > 0)
            wwDBGrid1->setCurrentIndex(m_model->index(m_model->rowCount() - 1, RepliesModel::Number));
        showCurrent();
        return QueryRows(rows, SpreadsheetColumnSets::Replies());
    });
}

void TForm6::moveCurrent(int step)
{
    // With no current row, row() is -1. A step of 1 then goes to row 0, and -1 gives -2, which is
    // ignored. Moves past either end do nothing.
    const int row = wwDBGrid1->currentIndex().row() + step;
    if (row >= 0 && row < m_model->rowCount())
        wwDBGrid1->setCurrentIndex(m_model->index(row, RepliesModel::Number));
}
