/*
 * The send page: it lays out the account figures, a news panel, the recipient list with its entry
 * and list tools, the message editor with its counters, and a floating notice box for the job's
 * log. Each message edit is normalised and recounted, and the cost preview follows the list and
 * the text: short plain lists are counted at once, others on a debounced background count whose
 * stale results a generation number discards. The send button runs its checks, takes the send lock
 * and starts one SendsmsThread at a time with a snapshot of the page. The thread reports log lines
 * and a final result on the window thread; that result updates the balance and the list.
 * Unfinished stored plans are offered after the first show and after every job.
 */
#include "send/send_page.h"

#include "common/account_state.h"
#include "common/background_task.h"
#include "common/error.h"
#include "common/file_dialog.h"
#include "common/ini_file.h"
#include "common/message_box.h"
#include "common/page_controls.h"
#include "common/program_folder.h"
#include "common/text.h"
#include "common/value_label.h"
#include "gateway/http_fetch.h"
#include "send/cost_preview.h"
#include "send/message_text.h"
#include "send/number_check_window.h"
#include "send/number_list_edit.h"
#include "send/personal_message.h"
#include "send/send_job.h"
#include "send/send_plan_store.h"
#include "send/send_thread.h"
#include "store/database.h"
#include "store/opt_out_list.h"
#include "store_ui/spreadsheet_export_action.h"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QDesktopServices>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

// Warnings go here when the opt-out list or the address book cannot be read for a preview; the
// page goes on with what it has.
Q_LOGGING_CATEGORY(lcSendPage, "quillo.send.page")

namespace {

// The job's question when the text will be split and charged as several messages; the
// figure is fixed, whatever the account's maximum.
constexpr int kLongTextWarning = 70;

// A flat button drawn as an underlined link in the given colour; with no frame of its own, focus
// is shown as a dotted border in the same colour.
QPushButton* Link(const QString& name, const QString& caption, const QString& colour)
{
    QPushButton* link = PageButton(name, caption);
    link->setFlat(true);
    link->setCursor(Qt::PointingHandCursor);
    // Both %1 take the same colour, since arg() replaces every occurrence of the lowest marker.
    link->setStyleSheet(
        u"QPushButton { border: 1px solid transparent; padding: 0; color: %1; text-decoration: underline; }"
        u"QPushButton:focus { border: 1px dotted %1; }"_s.arg(colour));
    return link;
}

QLabel* Value(const QString& name, const QString& text, const QString& caption, const QString& unit = {})
{
    // The figure can be selected with the mouse, so it can be copied from the page.
    QLabel* label = ValueLabel(name, text, caption, unit);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// Where the text cursor goes after normalisation: the characters before it that the
// normalisation removed (the leading blanks, line breaks) are taken off its position.
int NormalisedCursorPosition(const QString& text, int position, int normalisedLength)
{
    // Counts the leading characters up to code 32 (controls and space). Example: text "  a\nb",
    // cursor at 5: leading is 2, the loop finds the '\n' at 3, removed is 3, and the cursor lands
    // at 2 in "ab".
    int leading = 0;
    while (leading < text.size() && text.at(leading).unicode() <= 32)
        ++leading;
    // A cursor inside the leading blanks loses only those before it: position 1 in "  a" gives 1 -
    // 1 = 0.
    int removed = qMin(leading, position);
    for (int i = leading; i < position && i < text.size(); ++i) {
        if (text.at(i) == u'\n' || text.at(i) == u'\r')
            ++removed;
    }
    // Other characters the normalisation may drop are not counted; the bound keeps the result
    // inside the new text.
    return qBound(0, position - removed, normalisedLength);
}

// What the cost preview counts: the deliverable numbers, and for a personalised message
// the parts of every number's own text (-1 for a plain one).
struct CostCount
{
    DeliverableCount deliverable;
    qint64 messages = -1;
};

CostCount CountCost(const QString& listText, qint64 count, const QString& message, int maxChars,
                    const PersonalFieldsByNumber& fields, const QSet<QString>& optedOut)
{
    // A plain message is charged per deliverable number times the page's part count, so only the
    // numbers are counted and -1 tells updateCostPreview to use the plain preview.
    if (!HasPlaceholders(message))
        return {CountDeliverable(listText, count, optedOut), -1};
    const PersonalisedCount personal = CountPersonalised(listText, count, message, maxChars, fields, optedOut);
    // The personalised count carries its own numbers and opted-out count, which fill the same
    // DeliverableCount as the plain path.
    return {{personal.numbers, personal.optedOut}, personal.messages};
}

// The next full hour from now: where the scheduled-time picker starts.
QDateTime NextFullHour()
{
    const QDateTime now = QDateTime::currentDateTime();
    // The minutes are dropped, then an hour added: 14:37 gives 15:00; 23:37 gives 00:00 of the
    // next day, since addSecs moves the date too.
    return QDateTime(now.date(), QTime(now.time().hour(), 0)).addSecs(3600);
}

// Underlines the forbidden words with a red wave. The formats go into the text's own layout,
// which a key press lays out anyway, and are drawn with it in one pass.
class ForbiddenWordHighlighter final : public QSyntaxHighlighter
{
public:
    ForbiddenWordHighlighter(QTextDocument* document, const ForbiddenWordsFile& words)
        : QSyntaxHighlighter(document), m_words(words)
    {
        m_mark.setUnderlineStyle(QTextCharFormat::WaveUnderline);
        m_mark.setUnderlineColor(Qt::red);
    }

protected:
    void highlightBlock(const QString& text) override
    {
        // Called per text block (one line of the message), so span offsets are within the block;
        // setFormat takes a start and a length, hence end minus start.
        for (const ForbiddenSpan& span : m_words.words().Spans(text))
            setFormat(int(span.start), int(span.end - span.start), m_mark);
    }

private:
    // Held by reference, so a refreshed keyword file is what the next rehighlight marks without
    // making a new highlighter.
    const ForbiddenWordsFile& m_words;
    QTextCharFormat m_mark;
};

} // namespace

// --- the page

TForm3::TForm3(AccountState& account, Database& database, QWidget* parent)
    : PageWidget(u"发送短信"_s, parent), m_account(account), m_db(database), m_jobPause(SendJob::kDefaultPause),
      m_forbiddenWords(ProgramFile(u"keyword.txt"_s))
{
    setObjectName(u"TForm3"_s);
    // Reads the database at each call, so every count and the number check see the opt-out list as
    // it is then; a throw is caught in optedOutNumbers.
    m_optedOutSource = [this] { return OptOutList(m_db).Numbers(m_account.uid); };
    buildLayout();
    connectList();
    showAccount();
    // Made after buildLayout, because it attaches to the document of `txt`.
    m_forbiddenWordHighlighter = new ForbiddenWordHighlighter(txt->document(), m_forbiddenWords);
    m_keywordWatcher = new QFileSystemWatcher(this);
    connect(m_keywordWatcher, &QFileSystemWatcher::fileChanged, this, &TForm3::handleKeywordFileChanged);
    connect(m_keywordWatcher, &QFileSystemWatcher::directoryChanged, this, &TForm3::handleKeywordFileChanged);
    // The folder is watched rather than the file alone, so a keyword file that appears later or is
    // replaced is noticed; handleKeywordFileChanged adds the file itself once it exists.
    m_keywordWatcher->addPath(QFileInfo(m_forbiddenWords.path()).absolutePath());
    // The first call loads the words and starts watching the file when it is there.
    handleKeywordFileChanged();
}

TForm3::~TForm3()
{
    // Each loader still alive is cut off from the page first, so no news reaches it while it is
    // torn down, then interrupted and waited for before it is deleted; a null pointer is a loader
    // already gone.
    for (const QPointer<load_http_new_Thread>& loader : std::as_const(m_newsLoaders)) {
        if (!loader)
            continue;
        loader->disconnect(this);
        loader->requestInterruption();
        loader->wait();
        delete loader.data();
    }
    // A job in flight stops: its batch on the wire is recorded as of unknown outcome and the
    // stored plan keeps the rest for the next start.
    stopJob();
}

void TForm3::buildLayout()
{
    setStyleSheet(u"QGroupBox::title { color: #0f4c75; font-weight: bold; }"_s);

    // Account box
    auto* accountBox = new QGroupBox(u"帐户信息"_s);
    accountBox->setObjectName(u"GroupBox1"_s);
    uid = Value(u"uid"_s, QString(), u"账号"_s);
    money = Value(u"money"_s, QString(), u"余额"_s, u"条"_s);
    money->setStyleSheet(u"color: #c0392b; font-weight: bold;"_s);
    dj = Value(u"dj"_s, QString(), u"单价"_s);
    // Being in no layout, it needs the page as parent to be owned and deleted with it.
    dj->setParent(this); // kept for the job, never shown
    dj->hide();
    auto* accountGrid = new QGridLayout(accountBox);
    accountGrid->addWidget(new QLabel(u"账号："_s), 0, 0);
    accountGrid->addWidget(uid, 0, 1, 1, 2);
    accountGrid->addWidget(new QLabel(u"余额："_s), 1, 0);
    accountGrid->addWidget(money, 1, 1);
    accountGrid->addWidget(new QLabel(u"条"_s), 1, 2);
    accountGrid->setColumnStretch(1, 1);

    // News panel
    auto* newsHeading = new QLabel(u" 最新消息"_s);
    newsHeading->setStyleSheet(u"color: #0f4c75; font-weight: bold;"_s);
    refreshLink = Link(u"refresh"_s, u" [ 刷新 ]"_s, u"#0f4c75"_s);
    info = new QPlainTextEdit;
    info->setObjectName(u"info"_s);
    info->setAccessibleName(u"最新消息"_s);
    info->setReadOnly(true);
    info->setTabChangesFocus(true);
    info->setFrameShape(QFrame::NoFrame);
    info->setStyleSheet(u"background: transparent;"_s);
    auto* newsRow = new QHBoxLayout;
    newsRow->addWidget(newsHeading);
    newsRow->addStretch();
    newsRow->addWidget(refreshLink);

    auto* leftColumn = new QVBoxLayout;
    leftColumn->addWidget(accountBox);
    leftColumn->addLayout(newsRow);
    leftColumn->addWidget(info, 1);
    auto* leftPanel = new QWidget;
    leftPanel->setLayout(leftColumn);
    // The left column keeps a fixed width; the right column takes all the rest.
    leftPanel->setFixedWidth(200);
    leftColumn->setContentsMargins(0, 0, 0, 0);

    // Recipient list
    auto* listBox = new QGroupBox(u"接收短信号码   (每个号码 占一行)"_s);
    // The box edits m_list directly, so the list is the one source for the count, the cost and the
    // job.
    mob = new NumberListEdit(m_list);
    mob->setObjectName(u"mob"_s);
    mob->setAccessibleName(u"接收短信号码"_s);
    hm = Value(u"hm"_s, u"0"_s, u"号码个数"_s);
    hm->setStyleSheet(u"color: #c0392b; font-weight: bold;"_s);
    auto* countRow = new QHBoxLayout;
    countRow->addWidget(new QLabel(u"号码个数："_s));
    countRow->addWidget(hm);
    countRow->addStretch();
    auto* listLayout = new QVBoxLayout(listBox);
    listLayout->addWidget(mob, 1);
    listLayout->addLayout(countRow);

    auto* entryBox = new QGroupBox(u"号码输入(小灵通 区号+号码)"_s);
    inmob = new QLineEdit;
    inmob->setObjectName(u"inmob"_s);
    inmob->setAccessibleName(u"号码输入"_s);
    // The length limit and the digits hint only guide input; eventFilter decides which typed keys
    // reach the field.
    inmob->setMaxLength(RecipientList::kTypedNumberMaxLength);
    inmob->setInputMethodHints(Qt::ImhDigitsOnly);
    LbSpeedButton1 = PageButton(u"LbSpeedButton1"_s, u"从名片夹提取"_s);
    LbSpeedButton3 = PageButton(u"LbSpeedButton3"_s, u"Excel 中提取"_s);
    LbSpeedButton2 = PageButton(u"LbSpeedButton2"_s, u"文本中提取"_s);
    auto* hint = new QLabel(u"回车输入"_s);
    hint->setStyleSheet(u"color: #5a6b7d;"_s);
    auto* entryLayout = new QVBoxLayout(entryBox);
    auto* entryCaption = new QLabel(u"号码输入"_s);
    entryCaption->setBuddy(inmob);
    entryLayout->addWidget(entryCaption);
    entryLayout->addWidget(inmob);
    entryLayout->addWidget(hint);
    entryLayout->addWidget(LbSpeedButton1);
    entryLayout->addWidget(LbSpeedButton3);
    entryLayout->addWidget(LbSpeedButton2);

    auto* actionsBox = new QGroupBox(u"操作"_s);
    LbSpeedButton5 = PageButton(u"LbSpeedButton5"_s, u"过滤重号"_s);
    LbSpeedButton6 = PageButton(u"LbSpeedButton6"_s, u"删除选中号码"_s);
    LbSpeedButton8 = PageButton(u"LbSpeedButton8"_s, u"导出号码"_s);
    LbSpeedButton7 = PageButton(u"LbSpeedButton7"_s, u"清空号码"_s);
    btcheck = PageButton(u"btcheck"_s, u"号码检查"_s);
    auto* actionsLayout = new QVBoxLayout(actionsBox);
    for (QPushButton* button : {LbSpeedButton5, LbSpeedButton6, LbSpeedButton8, LbSpeedButton7, btcheck})
        actionsLayout->addWidget(button);

    auto* sideColumn = new QVBoxLayout;
    sideColumn->addWidget(entryBox);
    sideColumn->addWidget(actionsBox);
    sideColumn->addStretch();
    auto* listRow = new QHBoxLayout;
    listRow->addWidget(listBox, 1);
    listRow->addLayout(sideColumn);

    // Message and its counter row
    txt = new QPlainTextEdit;
    txt->setObjectName(u"txt"_s);
    txt->setAccessibleName(u"短信内容"_s);
    txt->setFixedHeight(90);
    txt->setTabChangesFocus(true); // a message holds no tabs; Tab goes on to the next control
    maxsmstxt = Value(u"maxsmstxt"_s, u"70"_s, u"移动/联通每条"_s, u"个字符"_s);
    StaticText1 = Link(u"StaticText1"_s, u"了解违规关键字!"_s, u"red"_s);
    sendno = Value(u"sendno"_s, u"1"_s, u"将分成"_s, u"条发送"_s);
    zf = Value(u"zf"_s, u"0"_s, u"字符数"_s);
    for (QLabel* figure : {maxsmstxt, sendno, zf})
        figure->setStyleSheet(u"color: #c0392b; font-weight: bold;"_s);
    auto* counterRow = new QHBoxLayout;
    counterRow->addWidget(new QLabel(u"移动/联通"_s));
    counterRow->addWidget(maxsmstxt);
    counterRow->addWidget(new QLabel(u"个字符小灵通 56 个字符"_s));
    counterRow->addSpacing(8);
    counterRow->addWidget(StaticText1);
    counterRow->addStretch();
    counterRow->addWidget(new QLabel(u"将分成"_s));
    counterRow->addWidget(sendno);
    counterRow->addWidget(new QLabel(u"条发送"_s));
    counterRow->addSpacing(12);
    counterRow->addWidget(new QLabel(u"字符数："_s));
    counterRow->addWidget(zf);
    cost = Value(u"cost"_s, QString(), QString()); // the preview is a whole sentence
    auto* costRow = new QHBoxLayout;
    costRow->addStretch();
    costRow->addWidget(cost);

    btfdy = PageButton(u"btfdy"_s, u"插入短语"_s);
    btsend = PageButton(u"btsend"_s, u"(&G)发送短信"_s);
    btsend->setAccessibleName(u"发送短信"_s);
    btsend->setStyleSheet(u"font-weight: bold; padding: 4px 18px;"_s);
    dsfs = new QCheckBox(u"定时发送"_s);
    dsfs->setObjectName(u"dsfs"_s);
    // Starts at the next full hour and stays disabled until `dsfs` is checked (see the toggled
    // connection below).
    otimeEdit = new QDateTimeEdit(NextFullHour());
    otimeEdit->setObjectName(u"otimeEdit"_s);
    otimeEdit->setAccessibleName(u"定时发送时间"_s);
    otimeEdit->setDisplayFormat(u"yyyy-MM-dd HH:mm"_s);
    otimeEdit->setCalendarPopup(true);
    otimeEdit->setEnabled(false);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch();
    buttonRow->addWidget(btfdy);
    buttonRow->addWidget(dsfs);
    buttonRow->addWidget(otimeEdit);
    buttonRow->addWidget(btsend);

    auto* messageLabel = new QLabel(u"短信内容 "_s);
    messageLabel->setStyleSheet(u"color: #0f4c75; font-weight: bold;"_s);
    messageLabel->setBuddy(txt);
    auto* rightColumn = new QVBoxLayout;
    rightColumn->addLayout(listRow, 1);
    rightColumn->addWidget(messageLabel);
    rightColumn->addWidget(txt);
    rightColumn->addLayout(counterRow);
    rightColumn->addLayout(costRow);
    rightColumn->addLayout(buttonRow);

    auto* columns = new QHBoxLayout(this);
    columns->setContentsMargins(12, 10, 12, 10);
    columns->setSpacing(12);
    columns->addWidget(leftPanel);
    columns->addLayout(rightColumn, 1);

    // Notice box, floating over the list and hidden until a job starts.
    Panel2 = new QFrame(this);
    Panel2->setObjectName(u"Panel2"_s);
    Panel2->setAccessibleName(u"发送消息"_s);
    Panel2->setFrameShape(QFrame::Box);
    Panel2->setStyleSheet(u"#Panel2 { background: #fffbe6; border: 1px solid #c0392b; }"_s);
    sendlog = new QTextEdit;
    sendlog->setObjectName(u"sendlog"_s);
    sendlog->setAccessibleName(u"发送日志"_s);
    sendlog->setReadOnly(true);
    sendlog->setTabChangesFocus(true);
    sendlog->setAcceptRichText(false);
    sendlog->setFrameShape(QFrame::NoFrame);
    sendlog->setStyleSheet(u"color: red; font-weight: bold; background: transparent;"_s);
    LbSpeedButton4 = PageButton(u"LbSpeedButton4"_s, u"关闭消息！"_s);
    auto* noticeLayout = new QVBoxLayout(Panel2);
    noticeLayout->addWidget(sendlog, 1);
    auto* closeRow = new QHBoxLayout;
    closeRow->addStretch();
    closeRow->addWidget(LbSpeedButton4);
    noticeLayout->addLayout(closeRow);
    Panel2->hide();
    // The notice box and the log's viewport get double-clicks to close it; the list, its group box
    // and the number field are filtered for resizes, moves and keys.
    Panel2->installEventFilter(this);
    sendlog->viewport()->installEventFilter(this);
    mob->installEventFilter(this);
    inmob->installEventFilter(this);
    listBox->installEventFilter(this);

    connect(refreshLink, &QPushButton::clicked, this, &TForm3::refreshNews);
    connect(txt, &QPlainTextEdit::textChanged, this, &TForm3::handleMessageTextChanged);
    connect(LbSpeedButton1, &QPushButton::clicked, this, &TForm3::contactsPageRequested);
    connect(LbSpeedButton3, &QPushButton::clicked, this, &TForm3::spreadsheetImportRequested);
    connect(LbSpeedButton2, &QPushButton::clicked, this, &TForm3::handleLoadFromFileClicked);
    // Duplicates are removed by the list itself; the box and the count follow its signals.
    connect(LbSpeedButton5, &QPushButton::clicked, &m_list, &RecipientList::RemoveDuplicateLines);
    connect(LbSpeedButton6, &QPushButton::clicked, this, &TForm3::handleDeleteLineClicked);
    connect(LbSpeedButton8, &QPushButton::clicked, this, &TForm3::handleExportClicked);
    connect(LbSpeedButton7, &QPushButton::clicked, this, &TForm3::handleClearClicked);
    connect(StaticText1, &QPushButton::clicked, this, &TForm3::handleKeywordClicked);
    connect(btfdy, &QPushButton::clicked, this, &TForm3::phrasesPageRequested);
    connect(btsend, &QPushButton::clicked, this, &TForm3::handleSendClicked);
    connect(dsfs, &QCheckBox::toggled, otimeEdit, &QWidget::setEnabled);
    connect(LbSpeedButton4, &QPushButton::clicked, this, &TForm3::closeNoticeBox);
    connect(btcheck, &QPushButton::clicked, this, &TForm3::openNumberCheck);

    // Tab follows the columns: the news, the list and its side column, the message, the
    // buttons; the notice box's own controls come last.
    SetTabOrder({refreshLink, info, mob, inmob, LbSpeedButton1, LbSpeedButton3, LbSpeedButton2, LbSpeedButton5,
                 LbSpeedButton6, LbSpeedButton8, LbSpeedButton7, btcheck, txt, StaticText1, btfdy, btsend, sendlog,
                 LbSpeedButton4});
    // The scheduled time sits between the phrase button and the send button.
    SetTabOrder({btfdy, dsfs, otimeEdit, btsend});

    // A single-shot timer that debounces the background cost count: every start within 150 ms
    // pushes the count back, so a burst of edits gives one count.
    m_costTimer = new QTimer(this);
    m_costTimer->setSingleShot(true);
    m_costTimer->setInterval(150);
    connect(m_costTimer, &QTimer::timeout, this, &TForm3::startCostCount);
}

void TForm3::connectList()
{
    // The count label follows the list, whatever changed it.
    connect(&m_list, &RecipientList::countChanged, this, [this](qint64 n) { hm->setText(QString::number(n)); });
    // Any change to the list's lines can change the deliverable numbers, so the preview is
    // scheduled.
    connect(&m_list, &RecipientList::linesReplaced, this, &TForm3::scheduleCostPreview);
    // The box `mob` edits the list itself and follows its changes.
}

QString TForm3::messageText() const
{
    return txt->toPlainText();
}

void TForm3::setMessageText(const QString& text)
{
    txt->setPlainText(text);
}

void TForm3::showAccount()
{
    uid->setText(m_account.uid);
    money->setText(m_account.balance);
    // Kept as text on the hidden label; the job itself takes the price from the account.
    dj->setText(QString::number(m_account.unitPrice));
    maxsmstxt->setText(QString::number(m_account.maxChars));
    // The part count depends on the account's maximum characters, so it is recomputed with the
    // account.
    updatePartCount();
}

void TForm3::handleFirstShow()
{
    showAccount();
    // The news is fetched again each time the page is first shown.
    refreshNews();
    // Once the page is on screen: a job of this account that a kill or a power cut stopped.
    QTimer::singleShot(0, this, &TForm3::offerUnfinishedPlans);
}

void TForm3::refreshNews()
{
    // Each refresh starts a new loader thread; pointers to loaders already deleted are dropped
    // first, so the list only holds those the destructor must stop.
    info->clear();
    auto* loader = new load_http_new_Thread(m_newsDelay, this);
    m_newsLoaders.removeAll(nullptr);
    m_newsLoaders.append(loader);
    connect(loader, &load_http_new_Thread::newsLoaded, this, &TForm3::handleNewsLoaded);
    loader->start();
}

void TForm3::handleNewsLoaded(const QString& text)
{
    // A failed fetch leaves the panel empty.
    if (!text.isEmpty())
        info->appendPlainText(text);
}

void TForm3::handleMessageTextChanged()
{
    // setPlainText below fires textChanged again; the flag makes that inner call return at once.
    if (m_normalising)
        return;
    const QString current = txt->toPlainText();
    const QString text = NormaliseMessageText(current);
    // The text is only rewritten when normalisation changed it, since setPlainText resets the
    // cursor and the undo history.
    if (text != current) {
        // The rollback sets the flag back to its former value when the block ends.
        QScopedValueRollback guard(m_normalising, true);
        // Worked out before setPlainText, which replaces the text the position refers to.
        const int position = NormalisedCursorPosition(current, txt->textCursor().position(), int(text.size()));
        txt->setPlainText(text);
        QTextCursor cursor = txt->textCursor();
        cursor.setPosition(position);
        txt->setTextCursor(cursor);
    }
    // `zf` holds the count that updatePartCount and the send checks read, so it is set before
    // them.
    zf->setText(QString::number(MessageCharacterCount(text)));
    updatePartCount();
    // Each number's own text changes with the template.
    if (m_personalMessages >= 0 || HasPlaceholders(text))
        scheduleCostPreview();
    // Named after the text is final, so the tip and the send question match what is underlined.
    nameForbiddenWords();
}

void TForm3::handleKeywordFileChanged()
{
    const QString path = m_forbiddenWords.path();
    // A file replaced by a rename is no longer watched; watch the new one.
    if (QFileInfo::exists(path) && !m_keywordWatcher->files().contains(path))
        m_keywordWatcher->addPath(path);
    // Nothing is redrawn unless refresh reports that the words changed.
    if (!m_forbiddenWords.refresh())
        return;
    m_forbiddenWordHighlighter->rehighlight();
    nameForbiddenWords();
}

void TForm3::nameForbiddenWords()
{
    // The underline is the highlighter's; here what it shows is named, for screen readers,
    // as a tip and for the question before sending.
    const QStringList found = m_forbiddenWords.words().WordsIn(txt->toPlainText());
    // The same words found again leave the description and tip alone.
    if (found == m_markedWords)
        return;
    m_markedWords = found;
    const QString description = found.isEmpty() ? QString() : u"含有违规关键字："_s + found.join(u"、"_s);
    txt->setAccessibleDescription(description);
    txt->setToolTip(description);
}

void TForm3::updatePartCount()
{
    // Parts come from the characters shown in `zf` and the account's maximum; the preview is then
    // recomputed since its cost uses the parts.
    sendno->setText(QString::number(MessagePartCount(zf->text().toInt(), m_account.maxChars)));
    updateCostPreview();
}

void TForm3::scheduleCostPreview()
{
    // A new generation makes any background count already running stale: its result is dropped
    // when it returns.
    ++m_costGeneration;
    // A short list is counted at once; a long one, or a personalised message, once the edits
    // pause.
    if (m_list.Count() <= 10000 && !HasPlaceholders(txt->toPlainText())) {
        m_costTimer->stop();
        m_deliverable = CountDeliverable(m_list.Text(), m_list.Count(), optedOutNumbers());
        // -1 means no personalised count, so updateCostPreview uses the plain preview.
        m_personalMessages = -1;
        updateCostPreview();
    } else {
        m_costTimer->start();
    }
}

void TForm3::startCostCount()
{
    if (m_costCounting) {
        // Only one background count runs at a time; the timer is restarted so a new count starts
        // once it is free.
        m_costTimer->start(); // the one running is for an older list; try again after it
        return;
    }
    const QString message = txt->toPlainText();
    if (HasPlaceholders(message)) {
        try {
            m_costFields = personalFields();
        } catch (const QuilloError& error) {
            // Counted as if no number had an entry; the send button reads them again and says so.
            qCWarning(lcSendPage).noquote() << "address book not read for the cost preview:" << error.message();
            // m_listFields alone stands in for the address book, so numbers brought with the list
            // still fill their placeholders.
            m_costFields = m_listFields;
        }
    }
    m_costCounting = true;
    // Taken before the work starts, to compare with the current generation when the result comes
    // back.
    const quint64 generation = m_costGeneration;
    // The lambda captures copies of the list text, count, message, fields and opt-out set, so the
    // worker counts a snapshot while the page goes on; the opt-out set is read here, on the window
    // thread.
    RunQuietlyInBackground(
        this,
        [text = m_list.Text(), count = m_list.Count(), message, maxChars = m_account.maxChars, fields = m_costFields,
         optedOut = optedOutNumbers()] { return CountCost(text, count, message, maxChars, fields, optedOut); },
        [this, generation](const CostCount& counted) {
            // Cleared even for a stale result, so the next count is not held back.
            m_costCounting = false;
            // A result for a list or text that has changed since is discarded; the newer count
            // updates the preview.
            if (generation != m_costGeneration)
                return;
            m_deliverable = counted.deliverable;
            m_personalMessages = counted.messages;
            updateCostPreview();
        });
}

void TForm3::updateCostPreview()
{
    // Parts come from the label, which updatePartCount keeps in step with the text.
    const int parts = sendno->text().toInt();
    // The personalised preview needs both a personalised count and a text that still has
    // placeholders; otherwise the plain preview charges the deliverable numbers times the parts.
    const CostPreview preview =
        m_personalMessages >= 0 && HasPlaceholders(txt->toPlainText())
            ? CostPreview::OfPersonalised(m_deliverable.numbers, m_deliverable.optedOut, m_personalMessages,
                                          m_list.Count(), parts, m_account.balance, m_account.unitPrice)
            : CostPreview::Of(m_deliverable.numbers, m_deliverable.optedOut, m_list.Count(), parts, m_account.balance,
                              m_account.unitPrice);
    cost->setText(preview.text());
    cost->setStyleSheet(preview.refused ? u"color: red; font-weight: bold;"_s : u"color: #0f4c75;"_s);
    // The refusal is also kept as a dynamic property, so it can be read without parsing the style
    // sheet.
    cost->setProperty("refused", preview.refused);
}

QSet<QString> TForm3::optedOutNumbers()
{
    // With no source every number is deliverable.
    if (!m_optedOutSource)
        return {};
    try {
        return m_optedOutSource();
    } catch (const QuilloError& error) {
        // The preview and the check count none as opted out; the job reads them again when it
        // starts.
        qCWarning(lcSendPage).noquote() << "opt-out list not read:" << error.message();
        return {};
    }
}

PersonalFieldsByNumber TForm3::personalFields()
{
    // Address book fields come first; the list's own fields are inserted over them, so for a
    // number in both, the list's entry wins.
    PersonalFieldsByNumber fields = AddressBookFields(m_db, m_account.uid);
    for (auto it = m_listFields.cbegin(); it != m_listFields.cend(); ++it)
        fields.insert(it.key(), it.value());
    return fields;
}

void TForm3::addListFields(const PersonalFieldsByNumber& fields)
{
    // A later import replaces earlier fields for the same number; the preview is rescheduled since
    // personalised texts change with them.
    for (auto it = fields.cbegin(); it != fields.cend(); ++it)
        m_listFields.insert(it.key(), it.value());
    scheduleCostPreview();
}

QDateTime TForm3::scheduledTime() const
{
    // An invalid time means an immediate send to the job.
    if (!dsfs->isChecked())
        return {};
    QDateTime at = otimeEdit->dateTime();
    // Seconds and milliseconds become zero: a picker value of 15:00:42 is sent as 15:00:00.
    at.setTime(QTime(at.time().hour(), at.time().minute())); // the picker shows minutes
    return at;
}

bool TForm3::confirmPersonalised(const PersonalFieldsByNumber& fields)
{
    // Counted with the same fields the job will get, so the preview matches what is sent.
    const PersonalisedCount counted = CountPersonalised(m_list.Text(), m_list.Count(), txt->toPlainText(),
                                                        m_account.maxChars, fields, optedOutNumbers());
    // Fewer than three texts are listed when the list is shorter.
    QString text = u"个性化短信：每个号码收到的内容各不相同。前 %1 条如下：\n"_s.arg(counted.firstThree.size());
    for (qsizetype i = 0; i < counted.firstThree.size(); ++i)
        text += u"\n%1. %2"_s.arg(i + 1).arg(counted.firstThree[i]);
    text += u"\n\n最长的一条分 %1 条发送；%2 个号码共 %3 条。"_s.arg(counted.longestParts)
                .arg(counted.numbers)
                .arg(counted.messages);
    // Only the count is shown; numbers without a name get empty fields rather than being left out.
    if (counted.unnamed > 0)
        text += u"\n其中 %1 个号码在名片夹中没有姓名，{姓名}、{其它联系方式}、{备注} 将为空。"_s.arg(counted.unnamed);
    text += u"\n\n确认发送吗？"_s;
    // Only Ok sends; Cancel or closing the box cancels.
    return MessageBoxes::AskQuestion(this, text, u"个性化短信预览"_s, MessageBoxes::Buttons::OkCancel) ==
           MessageBoxes::Answer::Ok;
}

NumberCheckWindow* TForm3::openNumberCheck()
{
    // Made on first use with the region from the data folder's ini file ("CN" when none); it is
    // deleted on close.
    if (!m_numberCheck) {
        const QString region = ReadIniValue(DataFile(u"pelta.ini"_s), u"numbercheck"_s, u"region"_s, u"CN"_s);
        m_numberCheck = new NumberCheckWindow(
            m_list, region, [this] { return optedOutNumbers(); }, this);
        m_numberCheck->setAttribute(Qt::WA_DeleteOnClose);
    }
    m_numberCheck->show();
    m_numberCheck->raise();
    m_numberCheck->activateWindow();
    // A check already running is left alone, so opening the window again does not restart it.
    if (!m_numberCheck->isChecking())
        m_numberCheck->startCheck();
    return m_numberCheck;
}

bool TForm3::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == inmob && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Return and Enter add the typed number and are consumed, so the key does nothing else.
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            handleTypedNumberEntered();
            return true;
        }
        // Only typed characters are filtered; editing keys and shortcuts (pasting) pass.
        const QString typed = key->text();
        // Codes below 32 are control characters (Backspace, for instance) and pass; any other
        // character the list does not allow for typed numbers is swallowed.
        if (!typed.isEmpty() && typed.at(0).unicode() >= 32 && !RecipientList::IsTypedNumberKey(typed.at(0).unicode()))
            return true;
    } else if ((watched == Panel2 || watched == sendlog->viewport()) && event->type() == QEvent::MouseButtonDblClick) {
        closeNoticeBox();
        return true;
    } else if ((watched == mob || watched == mob->parentWidget()) &&
               (event->type() == QEvent::Resize || event->type() == QEvent::Move)) {
        // Whenever the list or its group box changes size or place, the notice box is centred
        // again.
        placeNoticeBox();
    }
    return PageWidget::eventFilter(watched, event);
}

void TForm3::placeNoticeBox()
{
    // The list's rectangle in page coordinates, since the notice box is a child of the page.
    const QRect list(mob->mapTo(this, QPoint(0, 0)), mob->size());
    // Example: a 600x400 list gives a 460x260 box centred on it; a 150x100 list gives 130x80 for
    // centring, then the box is widened to the 200x120 minimum, reaching past the list's right and
    // bottom edges.
    const int width = qMin(list.width() - 20, 460);
    const int height = qMin(list.height() - 20, 260);
    Panel2->setGeometry(list.x() + (list.width() - width) / 2, list.y() + (list.height() - height) / 2,
                        qMax(width, 200), qMax(height, 120));
    // Raised so it stays above the list it covers.
    Panel2->raise();
}

void TForm3::handleTypedNumberEntered()
{
    // The text is kept after a refusal, so the user can correct it.
    if (!m_list.AcceptTyped(inmob->text())) {
        MessageBoxes::ShowPlain(this, u"号码格式有误！"_s);
        inmob->setFocus();
        return;
    }
    inmob->clear();
    inmob->setFocus();
}

void TForm3::handleLoadFromFileClicked()
{
    const QString path = FileDialogs::OpenFileName(this, u"打开"_s, QString(), QString());
    // An empty path is a cancelled dialog.
    if (path.isEmpty())
        return;
    try {
        m_list.LoadFromFile(path);
    } catch (const QuilloError& error) {
        MessageBoxes::ShowError(this, error.message());
    }
}

void TForm3::handleDeleteLineClicked()
{
    // Deletes the line the box's cursor is on.
    m_list.DeleteLine(mob->cursorPosition().row);
}

void TForm3::handleClearClicked()
{
    // The label is reset at once; the list's countChanged sets it again.
    hm->setText(u"0"_s);
    m_list.Clear();
}

void TForm3::handleExportClicked()
{
    SpreadsheetExport::ExportNumbers(this, caption(), m_list.ExportTokens());
}

void TForm3::handleKeywordClicked()
{
    // The installation supplies the file; without it (or a program for it) nothing is shown.
    const QString& path = m_forbiddenWords.path();
    if (QFileInfo::exists(path))
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void TForm3::handleSendClicked()
{
    // One job at a time; the button is also disabled while a job runs.
    if (m_jobRunning)
        return;
    // The keyword file is read again before the question, in case the watcher missed a change;
    // this also refreshes m_markedWords.
    handleKeywordFileChanged();
    if (!m_markedWords.isEmpty()) {
        const MessageBoxes::Answer answer = MessageBoxes::AskQuestion(
            this, u"短信内容含有违规关键字：%1。网关会拒绝整批发送。仍要发送吗？"_s.arg(m_markedWords.join(u"、"_s)),
            u"违规关键字提醒"_s, MessageBoxes::Buttons::YesNo);
        if (answer != MessageBoxes::Answer::Yes)
            return;
    }
    // The warning threshold is the fixed 70, not the account's maximum.
    if (zf->text().toInt() > kLongTextWarning) {
        const MessageBoxes::Answer answer =
            MessageBoxes::AskQuestion(this, u"短信内容超过70个字符，将分成多条发送和计费。  确认继续发送吗？"_s,
                                      u"短信内容超长提醒"_s, MessageBoxes::Buttons::OkCancel);
        if (answer != MessageBoxes::Answer::Ok)
            return;
    }
    // The snapshot: later edits on the page do not reach the job.
    SendInputs inputs = SendInputs::FromPage(m_list, txt->toPlainText(), m_account);
    inputs.otime = scheduledTime();
    // Refused before anything is sent; the job checks it again against its own clock.
    if (const QString refusal = SendJob::ScheduledTimeRefusal(inputs.otime, QDateTime::currentDateTime());
        !refusal.isEmpty()) {
        MessageBoxes::ShowWarning(this, refusal, u"定时发送"_s);
        otimeEdit->setFocus();
        return;
    }
    // Fields are read now so the job has them; an unreadable address book refuses the send rather
    // than sending empty fields.
    if (HasPlaceholders(inputs.message)) {
        try {
            inputs.personalFields = personalFields();
        } catch (const QuilloError& error) {
            MessageBoxes::ShowError(this, u"名片夹暂时无法读取，个性化短信无法发送：%1"_s.arg(error.message()));
            return;
        }
        if (!confirmPersonalised(inputs.personalFields))
            return;
    }
    // Taken last, after every question, so the lock is not held while the user answers; a refusal
    // is told to the user.
    std::optional<FileLock> lock = takeSendLock(true);
    if (!lock)
        return;
    // Handed to the job so a "-07" answer can name the words.
    inputs.forbiddenWords = m_forbiddenWords.words();
    // The job gets its own database connection from sibling(), apart from the page's.
    startJob(inputs, std::move(*lock), m_db.sibling());
}

std::optional<FileLock> TForm3::takeSendLock(bool tell)
{
    // The desktops of a team send side by side; each plan is claimed on its own instead.
    if (m_db.isTeam())
        return FileLock();
    // The lock file sits next to the database, so every program sending from this data folder sees
    // it.
    FileLock lock(SendPlanStore::SendLockPath(m_db.path()));
    switch (lock.tryAcquire()) {
    case FileLock::State::Acquired:
        return lock;
    case FileLock::State::HeldElsewhere:
        if (tell)
            MessageBoxes::ShowWarning(
                this, u"另一个程序（如命令行发送）正在用这个数据文件夹发送短信，请等它结束后再发送。"_s, u"提示"_s);
        return std::nullopt;
    case FileLock::State::Unavailable:
        break;
    }
    // No lock file can be made next to the database: its records could not be written either;
    // the job says so at its first write.
    return FileLock();
}

void TForm3::startJob(const SendInputs& inputs, FileLock sendLock, std::unique_ptr<Database> connection)
{
    // Set before the thread starts and cleared only in handleJobEnded.
    m_jobRunning = true;
    btsend->setEnabled(false);
    // Placed and shown at once, before the thread's first line arrives.
    placeNoticeBox();
    Panel2->show();

    SendsmsThread::Setup setup;
    setup.database = std::move(connection);
    setup.pause = m_jobPause;
    setup.sendLock = std::move(sendLock);
    auto* job = new SendsmsThread(inputs, std::move(setup));
    m_job = job;
    // The thread's signals are emitted on the worker; these connections deliver them to the page
    // on the window thread.
    connect(job, &SendsmsThread::jobStarted, this, &TForm3::handleJobStarted);
    connect(job, &SendsmsThread::logLine, this, &TForm3::handleLogLine);
    connect(job, &SendsmsThread::jobEnded, this, &TForm3::handleJobEnded);
    job->start();
}

void TForm3::stopJob()
{
    if (!m_job)
        return;
    // Disconnected first so no end update reaches a page that is being destroyed; wait blocks
    // until the thread has ended.
    m_job->disconnect(this);
    m_job->requestInterruption();
    m_job->wait();
}

void TForm3::offerUnfinishedPlans()
{
    const QString account = Trim(m_account.uid);
    // No plans are offered for an empty or guest account, or while a job runs.
    if (account.isEmpty() || m_account.isGuest() || m_jobRunning)
        return;
    // Held while the user answers: a plan that another program is sending is never offered.
    std::optional<FileLock> lock = takeSendLock(false);
    if (!lock)
        return;
    try {
        // In the team database a plan is claimed by the connection that takes it up; the job
        // goes on with that connection, so no other desktop takes the plan in between.
        std::unique_ptr<Database> claiming = m_db.isTeam() ? m_db.sibling() : nullptr;
        SendPlanStore store(claiming ? *claiming : m_db);
        // Plans are taken up one after another until the store has none left for the account.
        while (std::optional<UnfinishedSendPlan> unfinished = store.TakeUp(account)) {
            // Numbers that may have reached the gateway: never sent again on their own; the
            // user checks them and decides.
            const QStringList unknown = unfinished->unknownNumbers();
            if (!unknown.isEmpty()) {
                QStringList batches;
                for (const qsizetype k : unfinished->unknownBatches())
                    batches.append(QString::number(k));
                if (MessageBoxes::AskQuestion(
                        this,
                        u"上次发送任务中第[ %1 ]批（%2 个号码）的发送结果未知：已经发出，但没有收到网关的应答，"
                        u"已在发送记录中记为“未知”，不会自动重发。这些号码可能已经收到短信。是否把这些号码放入号码列表？"_s
                            .arg(batches.join(u"、"_s))
                            .arg(unknown.size()),
                        u"发送结果未知"_s, MessageBoxes::Buttons::YesNo) == MessageBoxes::Answer::Yes)
                    m_list.AppendLines(unknown);
                // Closed whatever the answer, so the same unknown batches are not asked about
                // again.
                store.CloseUnknown(*unfinished);
            }
            // A plan with only unknown batches is done here; the next plan is taken up.
            if (!unfinished->hasPendingBatches())
                continue;
            // The answer is the index of the chosen button: 0 resume, 1 put back on the list, 2
            // give up; a negative value means the box was closed.
            const int choice = MessageBoxes::AskChoice(
                this,
                u"上次发送任务未完成：已提交 %1 / %2 批。是否继续发送剩余号码？"_s.arg(unfinished->settledBatches())
                    .arg(unfinished->batchCount()),
                u"发送任务未完成"_s, {u"继续发送"_s, u"放回号码列表"_s, u"放弃"_s});
            if (choice == 0) {
                // A resume snapshot has no list text or count: the job sends the plan's pending
                // batches by its id.
                SendInputs inputs;
                inputs.uid = m_account.uid;
                inputs.pwd = m_account.pwd;
                inputs.balance = m_account.balance;
                inputs.unitPrice = m_account.unitPrice;
                inputs.resumePlanId = unfinished->planId;
                inputs.forbiddenWords = m_forbiddenWords.words();
                // The lock moves to the job; the claiming connection goes with it in the team
                // database, otherwise a new sibling is made.
                startJob(inputs, std::move(*lock), claiming ? std::move(claiming) : m_db.sibling());
                return; // the plans after it are offered when this job has ended
            }
            if (choice < 0)
                return; // closed without an answer: asked again next time
            if (choice == 1)
                m_list.AppendLines(unfinished->pendingNumbers());
            // For "put back" and "give up" alike, the pending batches are handed back to the
            // store; only "put back" kept their numbers.
            store.ReturnPending(*unfinished);
        }
    } catch (const QuilloError& error) {
        // The plans stay as they are and are offered again next time.
        MessageBoxes::ShowError(this, u"未完成的发送任务暂时无法读取：%1"_s.arg(error.message()));
    }
}

void TForm3::handleJobStarted()
{
    // The notice box cannot be closed while the job runs; handleJobEnded enables it again.
    LbSpeedButton4->setEnabled(false);
    sendlog->clear();
}

void TForm3::handleLogLine(const QString& line)
{
    sendlog->append(line);
}

void TForm3::handleJobEnded(const SendJobResult& result)
{
    // The balance label and the account change only when the job reports a new balance; the
    // preview is recomputed with it.
    if (result.balanceChanged) {
        m_account.balance = result.balance;
        money->setText(result.balance);
        updateCostPreview();
    }
    // The tip warns when the gateway could not be asked after an unclear end, and is cleared
    // otherwise.
    money->setToolTip(result.balanceCurrent ? QString() : u"余额可能不是最新的"_s);
    ApplyJobEndToList(m_list, result);
    // Shown again at the end, in case the user's double-click had closed it.
    placeNoticeBox();
    Panel2->show();
    LbSpeedButton4->setEnabled(true);
    btsend->setEnabled(true);
    m_jobRunning = false;
    // Cleared so stopJob has nothing to stop once the thread is over.
    m_job.clear();
    emit jobFinished();
    // Unknown batches of this job, and plans the job was started before offering.
    QTimer::singleShot(0, this, &TForm3::offerUnfinishedPlans);
}

void TForm3::closeNoticeBox()
{
    // Hiding also clears the log, so the next job starts with an empty box.
    Panel2->hide();
    sendlog->clear();
}
