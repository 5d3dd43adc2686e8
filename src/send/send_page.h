#pragma once

// send_page.h holds TForm3, the send page, and load_http_new_Thread, its news loader.

#include "common/file_lock.h"
#include "common/page_widget.h"
#include "send/cost_preview.h"
#include "send/forbidden_words.h"
#include "send/news_loader.h"
#include "send/personal_message.h"
#include "send/recipient_list.h"

#include <QDateTime>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QThread>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class Database;
class QCheckBox;
class QDateTimeEdit;
class QFileSystemWatcher;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSyntaxHighlighter;
class QTextEdit;
class NumberListEdit;
class NumberCheckWindow;
class QTimer;
struct AccountState;
struct SendInputs;
struct SendJobResult;

// The send page: the account box, the news panel, the recipient list with its buttons, the
// message text with its counters, the send button and the notice box that shows the send
// job's progress. Created once by the shell and kept, so everything on it survives page
// switches.
class TForm3 : public PageWidget
{
    Q_OBJECT

public:
    TForm3(AccountState& account, Database& database, QWidget* parent = nullptr);
    ~TForm3() override;

    // The message text kept across runs (the main window's exit stores it, the log-in
    // puts it back); setting it passes through the normalisation like typing does.
    QString messageText() const;
    void setMessageText(const QString& text);

    RecipientList& recipients() { return m_list; }
    // The other columns of the workbook rows whose numbers were put on the list: they fill
    // the placeholders of a personalised message for these numbers instead of the address book.
    void addListFields(const PersonalFieldsByNumber& fields);
    // "定时发送": the scheduled time when ticked, else invalid.
    QDateTime scheduledTime() const;

    // Shows uid, balance, unit price and maximum of the account (done at the first showing
    // after log-in; the send job updates the balance itself).
    void showAccount();
    // Clears the news panel and fetches the news again.
    void refreshNews();

    // The pauses of the send job and the news loader; tests shorten them.
    void setJobPause(std::chrono::milliseconds pause) { m_jobPause = pause; }
    void setNewsDelay(std::chrono::milliseconds delay) { m_newsDelay = delay; }
    bool isJobRunning() const { return m_jobRunning; }
    // Stops a running job and waits for it: the batch on the wire is of unknown outcome and
    // the rest stays in the stored plan, offered after the next log-in. For the program's end.
    void stopJob();

    // The numbers that opted out (national numbers such as "13812345678"), for the number
    // check and the cost preview; asked for at each use. The account's opt-out list unless
    // another source is given.
    void setOptedOutSource(std::function<QSet<QString>()> source) { m_optedOutSource = std::move(source); }
    // "号码检查": opens the report window (or brings it to the front) and checks the list.
    NumberCheckWindow* openNumberCheck();

signals:
    // "从名片夹提取" and "插入短语": the shell shows the contacts or the phrases page.
    void contactsPageRequested();
    void phrasesPageRequested();
    // "Excel 中提取": the spreadsheet import window targets this page.
    void spreadsheetImportRequested();
    // A send job ended (after the page was updated).
    void jobFinished();

protected:
    void handleFirstShow() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildLayout();
    void connectList();
    void handleMessageTextChanged();
    void handleTypedNumberEntered();
    void handleLoadFromFileClicked();
    void handleDeleteLineClicked();
    void handleClearClicked();
    void handleExportClicked();
    void handleKeywordClicked();
    // keyword.txt changed, appeared or went: read again, mark and name the words anew.
    void handleKeywordFileChanged();
    // Names the forbidden words of `txt` (its description, the question before sending).
    void nameForbiddenWords();
    void handleSendClicked();
    void startJob(const SendInputs& inputs, FileLock sendLock, std::unique_ptr<Database> connection);
    // The database's send lock, or nothing (and a message when `tell`) when another program
    // sends from the same database.
    std::optional<FileLock> takeSendLock(bool tell);
    // After the log-in and after each job: the account's unfinished plans, each with the
    // question what to do with it.
    void offerUnfinishedPlans();
    void handleJobStarted();
    void handleLogLine(const QString& line);
    void handleJobEnded(const SendJobResult& result);
    void handleNewsLoaded(const QString& text);
    void closeNoticeBox();
    void placeNoticeBox();
    void updatePartCount();
    void scheduleCostPreview();
    void startCostCount();
    void updateCostPreview();
    // The address book's fields for the account, with the workbook's fields over them.
    PersonalFieldsByNumber personalFields();
    // The account's opt-out list, which the job leaves out; empty when it cannot be read.
    QSet<QString> optedOutNumbers();
    // A personalised message: the preview of the first texts and the numbers without a
    // name; false when the user does not go on.
    bool confirmPersonalised(const PersonalFieldsByNumber& fields);

    AccountState& m_account;
    Database& m_db;
    RecipientList m_list;
    bool m_normalising = false;
    bool m_jobRunning = false;
    std::chrono::milliseconds m_jobPause;
    std::chrono::milliseconds m_newsDelay = load_http_new_Thread::kDefaultDelay;
    // Workers still running when the page goes are stopped (news) or waited for (the job).
    QList<QPointer<load_http_new_Thread>> m_newsLoaders;
    QPointer<QThread> m_job;
    std::function<QSet<QString>()> m_optedOutSource;
    QPointer<NumberCheckWindow> m_numberCheck;
    // The deliverable numbers of a long list are counted on a worker a moment after the
    // list stops changing, so that typing into it does not recount it at every key; a
    // count whose list has changed since is dropped.
    QTimer* m_costTimer = nullptr;
    bool m_costCounting = false; // a count of the list runs beside the page
    quint64 m_costGeneration = 0;
    DeliverableCount m_deliverable;
    // A personalised message: the parts of every number's own text (-1 for a plain one), and
    // the fields they were counted with, read again when the text becomes personalised.
    qint64 m_personalMessages = -1;
    PersonalFieldsByNumber m_costFields;
    PersonalFieldsByNumber m_listFields;
    // keyword.txt, read again when it changes (its folder is watched too: editors save by
    // replacing the file, and it may appear later).
    ForbiddenWordsFile m_forbiddenWords;
    QFileSystemWatcher* m_keywordWatcher = nullptr;
    QSyntaxHighlighter* m_forbiddenWordHighlighter = nullptr;
    QStringList m_markedWords;

    // Account box
    QLabel* uid = nullptr;
    QLabel* money = nullptr;
    QLabel* dj = nullptr;
    // News
    QPushButton* refreshLink = nullptr;
    QPlainTextEdit* info = nullptr;
    // Recipient list
    NumberListEdit* mob = nullptr;
    QLabel* hm = nullptr;
    QLineEdit* inmob = nullptr;
    QPushButton* LbSpeedButton1 = nullptr;
    QPushButton* LbSpeedButton3 = nullptr;
    QPushButton* LbSpeedButton2 = nullptr;
    QPushButton* LbSpeedButton5 = nullptr;
    QPushButton* LbSpeedButton6 = nullptr;
    QPushButton* LbSpeedButton8 = nullptr;
    QPushButton* LbSpeedButton7 = nullptr;
    QPushButton* btcheck = nullptr;
    // Message
    QPlainTextEdit* txt = nullptr;
    QLabel* maxsmstxt = nullptr;
    QPushButton* StaticText1 = nullptr;
    QLabel* sendno = nullptr;
    QLabel* zf = nullptr;
    QLabel* cost = nullptr;
    QPushButton* btfdy = nullptr;
    QPushButton* btsend = nullptr;
    QCheckBox* dsfs = nullptr;          // 定时发送
    QDateTimeEdit* otimeEdit = nullptr; // its date and time
    // Notice box
    QFrame* Panel2 = nullptr;
    QTextEdit* sendlog = nullptr;
    QPushButton* LbSpeedButton4 = nullptr;
};
