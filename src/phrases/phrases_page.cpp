/*
 * Lays out the phrase page: a category tree on the left, a keyword search row and a phrase grid on
 * the right, and select, add and delete buttons beneath. Every listing goes through runListing,
 * which fills the model and remembers the query only when the listing succeeds, so adds, deletes
 * and relist repeat the listing last shown. Choosing a phrase rereads its text and emits
 * phraseChosen. Adding goes through the TForm10 window with a store function that inserts and
 * relists.
 */
#include "phrases/phrases_page.h"

#include "common/account_state.h"
#include "common/error.h"
#include "common/message_box.h"
#include "common/page_controls.h"
#include "common/text.h"
#include "phrases/add_phrase_window.h"
#include "phrases/phrases_model.h"
#include "store_ui/category_tree_panel.h"

#include <QApplication>
#include <QCursor>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

constexpr int kTreeWidth = 232;
constexpr int kMargin = 4;
constexpr int kRowHeight = 24;
constexpr int kButtonWidths[3] = {76, 66, 66};

QPushButton* button(QWidget* parent, const QString& name, const QString& caption)
{
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(name);
    b->setAccessibleName(QString(caption).remove(u'&'));
    return b;
}

} // namespace

// m_query starts as a recent listing with an empty account; handleFirstShow replaces it with the
// real account.
TForm5::TForm5(AccountState& account, Database& db, QWidget* parent)
    : PageWidget(u"短语管理"_s, parent), m_account(account), m_db(db), m_phrases(db),
      m_query(PhrasesQuery::Recent(QString()))
{
    setObjectName(u"Form5"_s);
    m_panel = new CategoryTreePanel(account, db, u"mb"_s, u"您确认要移动目录吗？"_s, u"右击操作分类"_s, this);

    keystr = new QLineEdit(this);
    keystr->setObjectName(u"keystr"_s);
    keystr->setAccessibleName(u"关键字"_s);
    keystr->setMaxLength(20);
    keystr->setPlaceholderText(u"关键字"_s);
    btschsfw34234 = button(this, u"btschsfw34234"_s, u"查找"_s);

    m_model = new PhrasesModel(m_phrases, this);
    DBGrid1 = new QTableView(this);
    DBGrid1->setObjectName(u"DBGrid1"_s);
    DBGrid1->setAccessibleName(u"短语管理"_s);
    DBGrid1->setModel(m_model);
    DBGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    DBGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
    DBGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DBGrid1->setWordWrap(false);
    DBGrid1->horizontalHeader()->setStretchLastSection(true);
    // Each row is one text line plus 6 pixels, with a fixed height the user cannot drag.
    DBGrid1->verticalHeader()->setDefaultSectionSize(DBGrid1->fontMetrics().height() + 6);
    DBGrid1->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    DBGrid1->verticalHeader()->hide();
    DBGrid1->setContextMenuPolicy(Qt::CustomContextMenu);
    DBGrid1->installEventFilter(this);

    btsend = button(this, u"btsend"_s, u"&T选择"_s);
    btadd = button(this, u"btadd"_s, u"&A新增"_s);
    btde = button(this, u"btde"_s, u"&D删除"_s);

    m_gridMenu = new QMenu(this);
    m_gridMenu->setObjectName(u"gridMenu"_s);
    connect(m_gridMenu->addAction(u"至：短信"_s), &QAction::triggered, this, &TForm5::usePhrase);
    m_gridMenu->addAction(u"至：彩信"_s);
    m_gridMenu->addAction(u"至：语音"_s);
    connect(m_gridMenu->addAction(u"添加"_s), &QAction::triggered, this, &TForm5::addPhrase);
    connect(m_gridMenu->addAction(u"删除"_s), &QAction::triggered, this, &TForm5::deletePhrase);

    m_addWindow = new TForm10(this);

    setTabOrder(m_panel->treeView(), keystr);
    setTabOrder(keystr, btschsfw34234);
    setTabOrder(btschsfw34234, DBGrid1);
    setTabOrder(DBGrid1, btsend);
    setTabOrder(btsend, btadd);
    setTabOrder(btadd, btde);

    connect(btschsfw34234, &QPushButton::clicked, this, &TForm5::search);
    connect(keystr, &QLineEdit::returnPressed, this, &TForm5::search);
    connect(btsend, &QPushButton::clicked, this, &TForm5::usePhrase);
    connect(btadd, &QPushButton::clicked, this, &TForm5::addPhrase);
    connect(btde, &QPushButton::clicked, this, &TForm5::deletePhrase);
    // A single click opens the grid menu at the click position only once the double-click interval
    // has passed. A double click stops the timer and uses the phrase, so it never also shows the
    // menu.
    m_clickMenuTimer = new QTimer(this);
    m_clickMenuTimer->setObjectName(u"clickMenuTimer"_s);
    m_clickMenuTimer->setSingleShot(true);
    m_clickMenuTimer->setInterval(QApplication::doubleClickInterval());
    connect(m_clickMenuTimer, &QTimer::timeout, this, [this] { m_gridMenu->popup(m_clickMenuPos); });
    connect(DBGrid1, &QAbstractItemView::clicked, this, [this] {
        m_clickMenuPos = QCursor::pos();
        m_clickMenuTimer->start();
    });
    connect(DBGrid1, &QAbstractItemView::doubleClicked, this, [this] {
        m_clickMenuTimer->stop();
        usePhrase();
    });
    OpenContextMenuFromKeyboard(DBGrid1);
    connect(DBGrid1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { m_gridMenu->popup(DBGrid1->viewport()->mapToGlobal(pos)); });
    connect(m_panel, &CategoryTreePanel::currentCategoryChanged, this,
            [this](qint32 id) { runListing(PhrasesQuery::InCategory(accountId(), id)); });
    connect(m_panel, &CategoryTreePanel::deleteCategoryConfirmed, this, &TForm5::handleCategoryDelete);
}

TForm5::~TForm5() = default;

QString TForm5::accountId() const
{
    return Trim(m_account.uid);
}

void TForm5::handleFirstShow()
{
    // The tree is loaded before the first listing of the newest phrases in scope.
    m_panel->LoadTree();
    runListing(PhrasesQuery::Recent(accountId()));
}

void TForm5::resizeEvent(QResizeEvent* event)
{
    PageWidget::resizeEvent(event);
    const int w = width();
    const int h = height();
    const int left = kButtonLefts[0];
    // The tree fills the left side at full height. The search box is at most 240 wide and shrinks
    // to leave room for the search button plus 12 pixels. The grid runs from 36 pixels down to 6
    // above the button row; qMax keeps its size from going negative on a very small page.
    m_panel->setGeometry(kMargin, kMargin, kTreeWidth, h - 2 * kMargin);
    const int searchWidth = btschsfw34234->sizeHint().width();
    keystr->setGeometry(left, kMargin + 2, qMin(240, w - left - searchWidth - 12), kRowHeight);
    btschsfw34234->setGeometry(keystr->geometry().right() + 6, kMargin + 2, searchWidth, kRowHeight);
    const int gridTop = kMargin + kRowHeight + 8;
    const int buttonTop = h - kButtonRowAboveBottom;
    DBGrid1->setGeometry(left, gridTop, qMax(0, w - left - kMargin), qMax(0, buttonTop - 6 - gridTop));
    QPushButton* const buttons[3] = {btsend, btadd, btde};
    for (int i = 0; i < 3; ++i)
        buttons[i]->setGeometry(kButtonLefts[i], buttonTop, kButtonWidths[i], kRowHeight);
}

bool TForm5::eventFilter(QObject* watched, QEvent* event)
{
    // Down on the last row stays there: the grid never grows an empty row.
    if (watched == DBGrid1 && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Down) {
        const int row = DBGrid1->currentIndex().row();
        // Down is also swallowed when nothing is current, which includes an empty grid.
        if (row < 0 || row >= m_model->rowCount() - 1)
            return true;
    }
    return PageWidget::eventFilter(watched, event);
}

bool TForm5::relist()
{
    // The helper gets a way to map rows to ids and a callback that reruns the remembered query.
    RelistKeepingCurrent(
        DBGrid1, [this](int row) { return m_model->idAt(row); }, [this] { runListing(m_query); });
    return true;
}

void TForm5::runListing(const PhrasesQuery& query)
{
    // m_query changes only after the listing succeeds, so a failed query is never the one later
    // relists repeat. Only QuilloError is caught here.
    try {
        m_model->setListing(m_phrases.List(query));
        m_query = query;
    } catch (const QuilloError& error) {
        MessageBoxes::ShowError(this, error.message());
    }
}

void TForm5::search()
{
    runListing(PhrasesQuery::Search(accountId(), keystr->text()));
}

void TForm5::usePhrase()
{
    const QModelIndex current = DBGrid1->currentIndex();
    // Nothing happens without a current row, and a phrase that has gone since the listing emits
    // nothing.
    if (!current.isValid())
        return;
    try {
        // Read again: another connection may have changed or deleted it since the listing.
        if (const std::optional<QString> text = m_phrases.PhraseText(m_model->idAt(current.row())))
            emit phraseChosen(*text);
    } catch (const std::exception&) {
        // Not reported.
    }
}

void TForm5::addPhrase()
{
    // The account and category are captured at this click, so a phrase added later from the window
    // is filed under this category. The relist uses m_query as it is at storing time.
    const QString account = accountId();
    const qint32 category = m_panel->currentCategoryId();
    m_addWindow->startNewPhrase([this, account, category](const QString& msg) {
        m_phrases.AddPhrase(account, category, msg);
        runListing(m_query);
    });
}

void TForm5::deletePhrase()
{
    const QModelIndex current = DBGrid1->currentIndex();
    if (!current.isValid())
        return;
    const int row = current.row();
    try {
        // Gone already (deleted elsewhere): nothing to delete, the listing catches up.
        m_phrases.DeletePhrase(m_model->idAt(row));
    } catch (const QuilloError& error) {
        MessageBoxes::ShowError(this, error.message());
        return;
    }
    runListing(m_query);
    // The cursor stays at the same row position and moves up when the last row went: deleting row
    // 5 of 6 leaves 5 rows and selects row 4.
    if (m_model->rowCount() > 0)
        DBGrid1->setCurrentIndex(m_model->index(qMin(row, m_model->rowCount() - 1), 0));
}

void TForm5::handleCategoryDelete(qint32 id)
{
    // The account's own phrases of the category go first, then the category itself; a
    // failure keeps the category and shows nothing.
    try {
        m_phrases.DeleteCategoryPhrases(accountId(), id);
        // The listing switches to the account's own phrases, and m_query follows so later relists
        // repeat it.
        m_model->setListing(m_phrases.ListOwnPhrases(accountId()));
        m_query = PhrasesQuery::Own(accountId());
    } catch (const std::exception&) {
        // Any failure, including one from the listing after the phrases were already deleted,
        // tells the panel to keep the category.
        m_panel->abortCategoryDelete();
    }
}
