#pragma once

// import_window.h holds TForm9, the import window ("导入号码"): contacts from a workbook, CSV
// or vCard file into the address book, or the numbers of a file into the send page's list.

#include "addressbook/contact_files.h"

#include <QDialog>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

class Database;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;

class TForm9 : public QDialog
{
    Q_OBJECT

public:
    // The texts of the hidden edit actionpg that choose the mode; any other text (the
    // empty one at start) is contacts mode.
    static inline const QString kSendPageMode = QStringLiteral("form3");
    static inline const QString kContactsMode = QStringLiteral("form4");

    // The file filter the contacts page sets: workbooks, CSV and vCard.
    static QString ContactsFileFilter();

    // `database` is only read for its file: the import stores through a connection of its own
    // on a worker thread.
    explicit TForm9(Database& database, QWidget* parent = nullptr);
    ~TForm9() override;

    // What the opener sets before showing the window.
    void setMode(const QString& actionpgText);
    QString mode() const;
    // The file dialog's filter, in the toolkit's notation; it stays until set again, and the
    // empty text lists every file.
    void setFileFilter(const QString& filter) { m_filter = filter; }
    QString fileFilter() const { return m_filter; }
    // Contacts mode: the owner and the category of the new contacts.
    void setAccountId(const QString& accountId) { m_accountId = accountId; }
    void setCategoryId(qint64 categoryId) { m_categoryId = categoryId; }

    // The two ways of opening the window modally; both return when it closes.
    void execForContacts(const QString& accountId, qint64 categoryId);
    void execForSendPage();

    bool isImporting() const { return m_running; }

    // Closing during an import asks the import to stop instead.
    void reject() override;

signals:
    // Contacts were stored (also when a failing row ended the import after some): the
    // contacts page lists them again.
    void contactsImported(qsizetype count);
    // Send-page mode: the numbers to append, one line each, in file order.
    void numbersExtracted(const QStringList& numbers);
    // Send-page mode, just before: the workbook rows among them with a name, other contact
    // details or a remark, for a personalised message.
    void numberRowsExtracted(const QList<ContactRow>& rows);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildLayout();
    void handleBrowseClicked();
    void handleImportContactsClicked();
    void handleExtractNumbersClicked();
    void handleCloseClicked();
    // The path for an import, or the empty text after the warning.
    QString checkedPath();
    void startProgress(const QString& text);
    void stopProgress();
    void showProgress();

    Database& m_db;
    QString m_filter;
    QString m_accountId;
    qint64 m_categoryId = 0;
    bool m_running = false;

    // Shared with the running worker.
    struct Progress
    {
        std::atomic<qsizetype> done{0};
        std::atomic<qsizetype> total{-1}; // -1 while the file is read
        std::atomic<bool> cancel{false};
    };
    std::shared_ptr<Progress> m_progress;
    QTimer* m_progressTimer = nullptr;

    QLineEdit* actionpg = nullptr;
    QLabel* Label1 = nullptr; // the red heading
    QLineEdit* Edit1 = nullptr;
    QPushButton* btsch = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QLabel* lblProgress = nullptr;
    QPushButton* LbSpeedButton1 = nullptr; // 导入数据, contacts mode
    QPushButton* LbSpeedButton2 = nullptr; // 导入数据, send-page mode
    QPushButton* LbSpeedButton3 = nullptr; // 关闭
};
