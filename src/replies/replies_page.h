#pragma once

// TForm6: the replies page "接收回复短信".

#include "common/page_widget.h"
#include "replies/replies.h"
#include "replies/reply_fetch.h"

#include <QStringList>

#include <functional>

struct AccountState;
class Database;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableView;
class QTimer;
class RepliesModel;

class TForm6 : public PageWidget
{
    Q_OBJECT
public:
    // The gateway's answer for an account (id, password); throws on failure. Runs on a
    // worker thread.
    using AnswerSource = std::function<QString(const QString& uid, const QString& pwd)>;

    static constexpr int kPollIntervalMs = 8000;

    TForm6(AccountState& account, Database& db, QWidget* parent = nullptr);
    ~TForm6() override;

    // For tests and the screenshots: another answer source, another polling interval.
    void setAnswerSource(AnswerSource source) { m_source = std::move(source); }
    void setPollInterval(int milliseconds);

    RepliesModel* model() const { return m_model; }
    QTimer* pollTimer() const { return Timer1; }
    const RepliesQuery& lastQuery() const { return m_query; }

    // "刷新接收": fetch, then list when something was stored or the fetch failed, and stop
    // polling. Does nothing while a fetch is under way. The page is busy meanwhile.
    void refresh();
    // Each tick of the timer: the same, but the page never looks busy for it.
    void poll();

signals:
    // Answer: the numbers of the selected rows in selection order; the shell appends them
    // to the send page's number list and shows the send page.
    void answerRequested(const QStringList& mobnos);
    // A fetch has ended (for tests and the screenshots).
    void fetchFinished(ReplyFetchOutcome outcome);

protected:
    void handleFirstShow() override;
    bool relist() override;

private:
    void runListing(const RepliesQuery& query);
    RepliesQuery searchQuery() const;
    void showCurrent();
    void handleSelectAll(bool checked);
    void handleAnswer();
    void handleDelete();
    void handleExport();
    void moveCurrent(int step);
    void fetch(bool userAsked);

    AccountState& m_account;
    Database& m_db;
    Replies m_replies;
    RepliesQuery m_query;
    AnswerSource m_source;
    RepliesModel* m_model = nullptr;

    QLineEdit* DBEdit1 = nullptr; // number
    QLineEdit* DBEdit2 = nullptr; // name
    QLineEdit* DBEdit3 = nullptr; // port
    QLineEdit* DBEdit4 = nullptr; // time
    QPlainTextEdit* DBMemo1 = nullptr;
    QPushButton* LbSpeedButton1 = nullptr;
    QComboBox* ComboBox1 = nullptr;
    QLineEdit* keystr = nullptr;
    QPushButton* btsch = nullptr;
    QTableView* wwDBGrid1 = nullptr;
    QCheckBox* CheckBox1 = nullptr;
    QPushButton* btsend = nullptr;
    QPushButton* btpv = nullptr;
    QPushButton* btnt = nullptr;
    QPushButton* btde = nullptr;
    QPushButton* btexou = nullptr;
    QLineEdit* allmobno = nullptr;
    QLineEdit* selmobno = nullptr;
    QTimer* Timer1 = nullptr;
    bool m_fetching = false;
};
