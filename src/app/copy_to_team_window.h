#pragma once

#include <QDialog>

#include <atomic>
#include <memory>

class Database;
class QLabel;
class QProgressBar;

// The maintenance page's copy of the local file into the team database: a progress bar
// while a worker copies, then a summary box. The copy runs in one transaction and cannot be
// stopped half-way, so the window stays open until it ends.
class CopyToTeamWindow : public QDialog
{
    Q_OBJECT

public:
    // `team`: the page's connection; the worker uses a connection of its own to it. The local
    // file is the one of `dataFolder`, opened with `password`.
    CopyToTeamWindow(const Database& team, QString dataFolder, QString password, QWidget* parent = nullptr);

    // Shows the window and starts the copy; the window closes itself after the summary.
    void start();

public slots:
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    struct Progress
    {
        std::atomic<qint64> done{0};
        std::atomic<qint64> total{0};
    };

    void showProgress();

    const Database& m_team;
    QString m_dataFolder;
    QString m_password;
    bool m_copying = false;
    std::shared_ptr<Progress> m_progress;

    QProgressBar* progress = nullptr;
    QLabel* state = nullptr;
};
