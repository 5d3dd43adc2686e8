#pragma once

// NumberCheckWindow: the report window of the send page's number check ("号码检查").

#include "send/number_check.h"

#include <QDialog>
#include <QSet>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTimer;
class RecipientList;

// Checks the send page's list on a worker (progress bar, "取消") and shows what it found:
// valid mobile, fixed-line and other numbers, invalid ones, duplicates and opted-out ones.
// Its delete buttons rewrite the list through RecipientList, one number a line, from the
// verdicts already found. When the list changes under it the report is marked out of date
// and the delete buttons wait for "重新检查".
class NumberCheckWindow : public QDialog
{
    Q_OBJECT

public:
    using OptedOutSource = std::function<QSet<QString>()>;

    NumberCheckWindow(RecipientList& list, QString region, OptedOutSource optedOutSource, QWidget* parent = nullptr);
    ~NumberCheckWindow() override;

    // Starts a check of the list as it is now (a running one is cancelled first).
    void startCheck();
    bool isChecking() const { return m_checking; }
    const NumberCheckResult& result() const { return m_result; }

signals:
    // A check ended (finished or cancelled) and the window shows its outcome.
    void checkEnded();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void handleCancel();
    void handleRemove(NumberRemoval removal);
    void handleListChanged();
    void showReport();
    void setState(const QString& text);

    RecipientList& m_list;
    NumberCheck m_check;
    OptedOutSource m_optedOut;
    NumberCheckResult m_result;
    bool m_haveResult = false;
    bool m_checking = false;
    bool m_stale = false;
    bool m_applying = false;
    quint64 m_listVersion = 0;
    std::shared_ptr<std::atomic_bool> m_cancel;
    std::shared_ptr<std::atomic_int> m_percent;
    QTimer* m_progressTimer = nullptr;

    QLabel* regionLabel = nullptr;
    QLabel* state = nullptr;
    QProgressBar* progress = nullptr;
    QPushButton* btcancel = nullptr;
    QLabel* total = nullptr;
    QLabel* mobile = nullptr;
    QLabel* fixedLine = nullptr;
    QLabel* otherValid = nullptr;
    QLabel* invalid = nullptr;
    QLabel* duplicates = nullptr;
    QLabel* optedOut = nullptr;
    QListWidget* invalidList = nullptr;
    QPushButton* btdelinvalid = nullptr;
    QPushButton* btdeldup = nullptr;
    QPushButton* btdeloptout = nullptr;
    QPushButton* btrecheck = nullptr;
    QPushButton* btclose = nullptr;
};
