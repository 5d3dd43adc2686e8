/*
 * TForm9 is a modal dialog that reads a chosen file on a worker thread and either files its rows
 * as contacts or returns its numbers to the send page. The opener picks the mode through the
 * hidden edit actionpg, usually via execForContacts or execForSendPage, and showEvent then shows
 * only that mode's import button. A click validates the path, startProgress creates a fresh shared
 * Progress, and RunInBackground runs the task lambda; the timer polls the Progress atomics every
 * 100 ms. The `then` lambda calls stopProgress and reports the outcome. While m_running is set,
 * both the close button and reject() only raise the cancel flag.
 */
#include "addressbook/import_window.h"

#include "addressbook/contact_import.h"
#include "common/background_task.h"
#include "common/error.h"
#include "common/file_dialog.h"
#include "common/message_box.h"
#include "common/page_controls.h"
#include "common/text.h"
#include "common/value_label.h"
#include "store/database.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Shown both when a row fails partway through and when nothing at all was stored.
const QString kFailed = u"导入数据出错！请检查文件的格式是否正确！"_s;

// The sample: how the first rows of a sheet look.
QTableWidget* SampleSheet(QWidget* parent)
{
    // The third row holds only a number, showing that the other columns may stay empty; value(c)
    // gives empty text past a row's end.
    const QStringList rows[] = {
        {u"号码"_s, u"姓名"_s, u"其它联系方式"_s, u"备注"_s},
        {u"13800138000"_s, u"张三"_s, u"010-88886666"_s, u"老客户"_s},
        {u"13900139000"_s, QString(), QString(), QString()},
    };
    auto* table = new QTableWidget(3, 4, parent);
    table->setObjectName(u"Image1"_s);
    table->setHorizontalHeaderLabels({u"A"_s, u"B"_s, u"C"_s, u"D"_s});
    table->setVerticalHeaderLabels({u"1"_s, u"2"_s, u"3"_s});
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            table->setItem(r, c, new QTableWidgetItem(rows[r].value(c)));
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setFocusPolicy(Qt::NoFocus);
    table->resizeColumnsToContents();
    table->verticalHeader()->setDefaultSectionSize(22);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The vertical header, the frames and the four columns make the full width; with both scroll
    // bars off, the fixed size must fit the whole 3×4 grid, and the height uses the same 22-pixel
    // rows set above.
    int width = table->verticalHeader()->sizeHint().width() + 2 * table->frameWidth();
    for (int c = 0; c < 4; ++c)
        width += table->columnWidth(c);
    table->setFixedSize(width, table->horizontalHeader()->sizeHint().height() + 3 * 22 + 2 * table->frameWidth());
    return table;
}

} // namespace

// The last entry combines all four patterns, so every supported kind can be listed at once.
QString TForm9::ContactsFileFilter()
{
    return u"Excel(*.xls *.xlsx);;CSV(*.csv);;vCard(*.vcf);;所有支持的文件(*.xls *.xlsx *.csv *.vcf)"_s;
}

TForm9::TForm9(Database& database, QWidget* parent) : QDialog(parent), m_db(database)
{
    setObjectName(u"Form9"_s);
    setWindowTitle(u"导入号码"_s);
    setModal(true);
    // The fixed-size hint pairs with setFixedSize at the end of buildLayout.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    buildLayout();
    // Created here but started only by startProgress, so showProgress is never polled while idle.
    m_progressTimer = new QTimer(this);
    m_progressTimer->setInterval(100);
    connect(m_progressTimer, &QTimer::timeout, this, &TForm9::showProgress);
    connect(btsch, &QPushButton::clicked, this, &TForm9::handleBrowseClicked);
    connect(LbSpeedButton1, &QPushButton::clicked, this, &TForm9::handleImportContactsClicked);
    connect(LbSpeedButton2, &QPushButton::clicked, this, &TForm9::handleExtractNumbersClicked);
    connect(LbSpeedButton3, &QPushButton::clicked, this, &TForm9::handleCloseClicked);
}

TForm9::~TForm9()
{
    // A worker still reading or storing is told to stop; it holds its own copies.
    if (m_progress)
        m_progress->cancel = true;
}

void TForm9::buildLayout()
{
    actionpg = new QLineEdit(this);
    actionpg->setObjectName(u"actionpg"_s);
    actionpg->hide();

    Label1 = new QLabel(u"请按照以下顺序调表格内容(首列必须是手机或电话号码)"_s, this);
    Label1->setObjectName(u"Label1"_s);
    Label1->setStyleSheet(u"color: red; font-weight: bold;"_s);

    auto* columns = new QVBoxLayout;
    // Label1 is the heading, so the column labels become Label2 to Label5 and the note becomes
    // Label6.
    int index = 2;
    for (const QString& text : {u"第一列为:号码(不能为空)"_s, u"第二列为:姓名(可为空)"_s,
                                u"第三列为:其它联系方式(可为空)"_s, u"第四列为:备注(可为空)"_s}) {
        auto* label = new QLabel(text, this);
        label->setObjectName(u"Label%1"_s.arg(index++));
        columns->addWidget(label);
    }
    auto* note = new QLabel(u"第一行为标题，从第二行开始导入。\n也可导入 CSV 文件和 vCard 名片(*.vcf)。"_s, this);
    note->setObjectName(u"Label6"_s);
    note->setStyleSheet(u"color: #555555;"_s);
    columns->addSpacing(6);
    columns->addWidget(note);
    columns->addStretch();

    auto* sample = new QHBoxLayout;
    sample->addWidget(SampleSheet(this), 0, Qt::AlignTop);
    sample->addSpacing(12);
    sample->addLayout(columns, 1);

    auto* pathLabel = new QLabel(u"文件路径:"_s, this);
    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(u"Edit1"_s);
    Edit1->setAccessibleName(u"文件路径"_s);
    pathLabel->setBuddy(Edit1);
    Edit1->setMinimumWidth(300);
    btsch = PageButton(u"btsch"_s, u"浏览文件"_s);
    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(pathLabel);
    pathRow->addWidget(Edit1, 1);
    pathRow->addWidget(btsch);

    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(u"ProgressBar1"_s);
    // The range 0..1 at value 0 draws an empty bar; startProgress switches to 0..0 (busy) and
    // stopProgress restores this range if it is still busy.
    ProgressBar1->setRange(0, 1);
    ProgressBar1->setValue(0);
    ProgressBar1->setTextVisible(false);
    // ValueLabel is called without a parent, so the dialog adopts the label here.
    lblProgress = ValueLabel(u"lblProgress"_s, QString(), QString());
    lblProgress->setParent(this);
    lblProgress->setMinimumWidth(220);
    auto* progressRow = new QHBoxLayout;
    progressRow->addWidget(ProgressBar1, 1);
    progressRow->addWidget(lblProgress);

    LbSpeedButton1 = PageButton(u"LbSpeedButton1"_s, u"导入数据"_s);
    LbSpeedButton2 = PageButton(u"LbSpeedButton2"_s, u"导入数据"_s);
    LbSpeedButton3 = PageButton(u"LbSpeedButton3"_s, u"关闭"_s);
    // Enter in the path box does not press a button of this dialog.
    for (QPushButton* button : {btsch, LbSpeedButton1, LbSpeedButton2, LbSpeedButton3})
        button->setAutoDefault(false);
    // Stays hidden until showEvent chooses the visible button from the mode.
    LbSpeedButton2->hide();
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(LbSpeedButton1);
    buttons->addWidget(LbSpeedButton2);
    buttons->addWidget(LbSpeedButton3);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->addWidget(Label1);
    layout->addSpacing(6);
    layout->addLayout(sample);
    layout->addSpacing(8);
    layout->addLayout(pathRow);
    layout->addLayout(progressRow);
    layout->addSpacing(4);
    layout->addLayout(buttons);
    // The dialog is at least 560 pixels wide and otherwise takes its layout's size hint.
    setFixedSize(sizeHint().expandedTo(QSize(560, 0)));
}

void TForm9::setMode(const QString& actionpgText)
{
    actionpg->setText(actionpgText);
}

QString TForm9::mode() const
{
    return actionpg->text();
}

// Only the contacts path sets the file filter; execForSendPage keeps whatever filter was set last.
void TForm9::execForContacts(const QString& accountId, qint64 categoryId)
{
    setMode(kContactsMode);
    setFileFilter(ContactsFileFilter());
    setAccountId(accountId);
    setCategoryId(categoryId);
    exec();
}

void TForm9::execForSendPage()
{
    setMode(kSendPageMode);
    exec();
}

void TForm9::showEvent(QShowEvent* event)
{
    // Any mode text other than kSendPageMode, including the empty text, counts as contacts mode.
    const bool sendPage = mode() == kSendPageMode;
    LbSpeedButton1->setVisible(!sendPage);
    LbSpeedButton2->setVisible(sendPage);
    (sendPage ? LbSpeedButton2 : LbSpeedButton1)->setDefault(true); // Enter imports
    // The dialog is centred on the parent's screen, or on the primary screen when it has no
    // parent, before the base show runs.
    const QScreen* screen = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
    if (screen)
        move(screen->availableGeometry().center() - rect().center());
    QDialog::showEvent(event);
}

void TForm9::handleBrowseClicked()
{
    const QString path = FileDialogs::OpenFileName(this, u"请选择相应的Excel文件"_s, QString(), m_filter);
    if (!path.isEmpty())
        Edit1->setText(path);
}

QString TForm9::checkedPath()
{
    // An empty trimmed path warns and is still returned, so each caller only has to test isEmpty
    // and return.
    const QString path = Trim(Edit1->text());
    if (path.isEmpty())
        MessageBoxes::ShowWarning(this, u"请正确选择相关路径！"_s, u"警告"_s);
    return path;
}

void TForm9::startProgress(const QString& text)
{
    m_running = true;
    // Each run gets a new Progress. A worker from an earlier run keeps its own pointer, so its
    // counters never touch this run's bar.
    m_progress = std::make_shared<Progress>();
    ProgressBar1->setRange(0, 0); // busy until the file is read
    lblProgress->setText(text);
    LbSpeedButton3->setText(u"取消导入"_s);
    m_progressTimer->start();
}

void TForm9::showProgress()
{
    if (!m_progress)
        return;
    // A negative total means the file is still being read, so the bar stays busy. For example,
    // total 250 and done 100 give range 0..250 at 100, while total 0 gives range 0..1 at 0 instead
    // of the busy 0..0.
    const qsizetype total = m_progress->total;
    const qsizetype done = m_progress->done;
    if (total < 0)
        return;
    ProgressBar1->setRange(0, int(std::max<qsizetype>(total, 1)));
    ProgressBar1->setValue(int(std::min(done, total)));
    lblProgress->setText(u"已处理 %1 / %2 行"_s.arg(done).arg(total));
}

void TForm9::stopProgress()
{
    m_progressTimer->stop();
    // One last poll shows the final counts that the worker wrote after the previous tick.
    showProgress();
    m_running = false;
    LbSpeedButton3->setText(u"关闭"_s);
    // If total was never set, for example when reading threw, the bar would stay busy; it is reset
    // to empty.
    if (ProgressBar1->maximum() == 0)
        ProgressBar1->setRange(0, 1);
}

void TForm9::handleImportContactsClicked()
{
    // Blocks a second start while a worker is running; the button's own state is not checked.
    if (m_running)
        return;
    const QString path = checkedPath();
    if (path.isEmpty())
        return;
    startProgress(u"正在读取文件…"_s);
    // The worker holds its own copy of the Progress, so the object outlives the dialog and the
    // destructor's cancel still reaches it.
    auto progress = m_progress;
    struct Result
    {
        ImportOutcome outcome;
        QString error; // the file could not be read, or the database refused the transaction
    };
    // The worker stores through a sibling connection and captures copies of the account and
    // category, so a later setAccountId or setCategoryId does not affect this run.
    auto task = [worker = std::shared_ptr<Database>(m_db.sibling()), path, progress, accountId = m_accountId,
                 categoryId = m_categoryId]() -> Result {
        Result result;
        try {
            const QList<ContactRow> rows = ReadContactRows(path);
            // Setting the total ends the busy state at the next timer tick.
            progress->total = rows.size();
            // The callback publishes the stored-row count and returns false once cancel is set,
            // which asks StoreContacts to stop.
            result.outcome = StoreContacts(*worker, rows, accountId, categoryId, [progress](qsizetype done) {
                progress->done = done;
                return !progress->cancel;
            });
        } catch (const QuilloError& error) {
            result.error = error.message();
        }
        return result;
    };
    auto then = [this](const Result& result) {
        stopProgress();
        const ImportOutcome& outcome = result.outcome;
        if (!result.error.isEmpty()) {
            lblProgress->setText(u"没有导入任何号码"_s);
            MessageBoxes::ShowError(this, result.error);
            return;
        }
        if (outcome.cancelled) {
            lblProgress->setText(u"已取消，没有导入任何号码"_s);
            MessageBoxes::ShowInformation(this, u"导入已取消，没有导入任何号码。"_s, u"导入提示"_s);
            return;
        }
        // Emitted before the failedLine check, so a partial import still makes the contacts page
        // list again.
        if (outcome.stored > 0)
            emit contactsImported(outcome.stored);
        if (outcome.failedLine > 0) {
            // The rows before the failing one are stored; the label says how far it got.
            lblProgress->setText(u"已导入 %1 条，第 %2 行未能导入"_s.arg(outcome.stored).arg(outcome.failedLine));
            MessageBoxes::ShowInformation(this, kFailed, u"提示信息"_s);
            return;
        }
        if (outcome.stored == 0) {
            lblProgress->setText(u"没有导入任何号码"_s);
            MessageBoxes::ShowInformation(this, kFailed, u"提示信息"_s);
            return;
        }
        lblProgress->setText(u"已导入 %1 条"_s.arg(outcome.stored));
        MessageBoxes::ShowWarning(this, u"数据导入成功!"_s, u"导入提示"_s);
        // Only a full success closes the dialog; every other outcome leaves it open for another
        // try.
        accept();
    };
    RunInBackground(this, std::move(task), std::move(then), {LbSpeedButton3});
}

void TForm9::handleExtractNumbersClicked()
{
    if (m_running)
        return;
    const QString path = checkedPath();
    if (path.isEmpty())
        return;
    startProgress(u"正在读取文件…"_s);
    auto progress = m_progress;
    struct Result
    {
        QStringList numbers;
        QList<ContactRow> rows;
        QString error;
    };
    auto task = [path, progress]() -> Result {
        Result result;
        try {
            // ExtractNumbers reports rows as they are done and fills result.rows through the
            // pointer; no total is known beforehand, so the bar stays busy throughout.
            result.numbers = ExtractNumbers(
                path,
                [progress](qsizetype done) {
                    progress->done = done;
                    return !progress->cancel;
                },
                &result.rows);
        } catch (const QuilloError& error) {
            result.error = error.message();
        }
        // Total is set to done at the end, so the final poll in stopProgress shows, for example,
        // 120 / 120.
        progress->total = progress->done.load();
        return result;
    };
    // Captures progress because cancelling is judged from the flag here. A cancel set after the
    // worker finished but before this ran still discards the numbers.
    auto then = [this, progress](const Result& result) {
        stopProgress();
        if (!result.error.isEmpty()) {
            lblProgress->setText(u"没有提取任何号码"_s);
            MessageBoxes::ShowError(this, result.error);
            return;
        }
        if (progress->cancel) {
            lblProgress->setText(u"已取消，没有提取任何号码"_s);
            MessageBoxes::ShowInformation(this, u"导入已取消，没有导入任何号码。"_s, u"导入提示"_s);
            return;
        }
        lblProgress->setText(u"已提取 %1 个号码"_s.arg(result.numbers.size()));
        // The rows go out before the numbers, and only when there are any.
        if (!result.rows.isEmpty())
            emit numberRowsExtracted(result.rows);
        emit numbersExtracted(result.numbers);
        MessageBoxes::ShowWarning(this, u"数据导入成功!"_s, u"导入提示"_s);
        accept();
    };
    RunInBackground(this, std::move(task), std::move(then), {LbSpeedButton3});
}

void TForm9::handleCloseClicked()
{
    // During an import the close button only requests cancellation; the dialog closes once the
    // `then` lambda has run and the user closes it again.
    if (m_running) {
        m_progress->cancel = true;
        lblProgress->setText(u"正在取消…"_s);
        return;
    }
    close();
}

void TForm9::reject()
{
    // Escape and the window's close button reach reject(), so they cancel a running import instead
    // of closing.
    if (m_running) {
        handleCloseClicked();
        return;
    }
    QDialog::reject();
}
