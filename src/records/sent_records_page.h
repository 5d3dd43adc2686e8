#pragma once

// TForm8: the sent-records page "发送记录".

#include "common/page_widget.h"
#include "records/sent_records.h"

#include <QPointer>
#include <QStringList>

struct AccountState;
class Database;
class QCheckBox;
class QDateEdit;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableView;
class QTreeWidget;
class QTreeWidgetItem;
class SentRecordsModel;
class SendStatisticsWindow;

class TForm8 : public PageWidget
{
    Q_OBJECT
public:
    TForm8(AccountState& account, Database& db, QWidget* parent = nullptr);
    ~TForm8() override;

    SentRecordsModel* model() const { return m_model; }
    const SentRecordsQuery& lastQuery() const { return m_query; }
    // "统计": the statistics window over the last 30 days up to today, or over the search
    // range when the listing shown is a search.
    SendStatisticsWindow* openStatistics();

signals:
    // Re-send: the `mobno` texts of the selected rows in the order they were selected; the
    // shell appends them to the send page's number list and shows the send page.
    void resendRequested(const QStringList& mobnos);

protected:
    void handleFirstShow() override;

private:
    void runListing(const SentRecordsQuery& query);
    void showCurrentNumbers();
    QString currentNumbersText() const;
    void handleTreeItemChanged(QTreeWidgetItem* item);
    void handleSearch();
    void handleSelectAll(bool checked);
    void handleResend();
    void handleDelete();
    void handleExport();
    void handleCopyNumbers();
    void handleSaveNumbers();
    void moveCurrent(int step);

    AccountState& m_account;
    Database& m_db;
    SentRecords m_records;
    SentRecordsQuery m_query;
    SentRecordsModel* m_model = nullptr;

    QTreeWidget* tv1 = nullptr;
    QDateEdit* sdate = nullptr;
    QDateEdit* edate = nullptr;
    QLineEdit* mobkey = nullptr;
    QPushButton* btsch = nullptr;
    QTableView* wwDBGrid1 = nullptr;
    QPlainTextEdit* DBMemo1 = nullptr;
    QCheckBox* CheckBox1 = nullptr;
    QPushButton* btsend = nullptr;
    QPushButton* LbSpeedButton1 = nullptr;
    QPushButton* btpv = nullptr;
    QPushButton* btnt = nullptr;
    QPushButton* btde = nullptr;
    QPushButton* btexou = nullptr;
    QPushButton* LbSpeedButton5 = nullptr;
    QPushButton* LbSpeedButton2 = nullptr;
    QPushButton* btstat = nullptr;
    QPointer<SendStatisticsWindow> m_statistics;
    QLineEdit* allmobno = nullptr;
    QLineEdit* selmobno = nullptr;
};
