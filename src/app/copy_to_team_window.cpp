/*
 * Shows the maintenance page's copy into the team database as a modal progress window. start runs
 * the copy on a worker through RunInBackground, and the worker writes row counts into a shared
 * Progress of atomics. A 100 ms timer on the window thread reads those counts into the bar. When
 * the worker returns, the finish callback stops the timer, clears m_copying, shows the outcome in
 * a box and ends the dialog; while m_copying is set, Escape and the close button are ignored.
 */
#include "app/copy_to_team_window.h"

#include "app/copy_to_team_command.h"
#include "common/background_task.h"
#include "common/message_box.h"
#include "common/value_label.h"
#include "store/copy_to_team.h"
#include "store/database.h"

#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

const QString kCaption = u"复制到团队数据库"_s;

struct CopyOutcome
{
    bool copied = false;
    QString text;
};

} // namespace

CopyToTeamWindow::CopyToTeamWindow(const Database& team, QString dataFolder, QString password, QWidget* parent)
    : QDialog(parent), m_team(team), m_dataFolder(std::move(dataFolder)), m_password(std::move(password))
{
    setObjectName(u"CopyToTeamWindow"_s);
    setWindowTitle(kCaption);
    setAccessibleName(kCaption);
    setWindowModality(Qt::WindowModal);

    state = ValueLabel(u"state"_s, u"正在准备……"_s, u"复制状态"_s);
    state->setWordWrap(true);
    progress = new QProgressBar;
    progress->setObjectName(u"progress"_s);
    progress->setAccessibleName(u"复制进度"_s);
    // A 0 to 0 range draws a busy bar until showProgress sees a total.
    progress->setRange(0, 0); // busy until the rows are counted

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(u"正在把本机数据库中所有账号的数据复制到团队数据库，请稍候。"_s));
    layout->addWidget(progress);
    layout->addWidget(state);
    resize(460, 130);
}

void CopyToTeamWindow::start()
{
    // A second call while a copy runs does nothing, so two copies never run at once.
    if (m_copying)
        return;
    m_copying = true;
    // A fresh Progress for each run; the worker holds its own shared_ptr, so the counts outlive
    // the window if need be.
    m_progress = std::make_shared<Progress>();
    show();
    auto* timer = new QTimer(this);
    timer->setInterval(100);
    connect(timer, &QTimer::timeout, this, &CopyToTeamWindow::showProgress);
    timer->start();

    // The worker opens the local file itself (its preparation may take a while) and reaches
    // the team database through a connection of its own.
    RunInBackground(
        this,
        [team = std::shared_ptr<Database>(m_team.sibling()), folder = m_dataFolder, password = m_password,
         progress = m_progress] {
            CopyOutcome outcome;
            try {
                // A null file ends the run with the reason already in outcome.text and copied left
                // false.
                std::unique_ptr<Database> local = OpenLocalFileForCopy(folder, password, &outcome.text);
                if (!local)
                    return outcome;
                // Called on the worker thread; the atomics let the timer read done and total
                // without a lock.
                const CopyToTeamSummary summary = CopyToTeam(*local, *team, [progress](qint64 done, qint64 total) {
                    progress->total = total;
                    progress->done = done;
                });
                outcome.copied = true;
                outcome.text = u"复制完成。\n"_s + CopyToTeamSummaryLines(summary).join(u'\n');
            } catch (const StoreError& error) {
                outcome.text = CopyToTeamFailureText(error.message());
            } catch (const std::exception& error) {
                // Any other failure must still end the window, which cannot be closed meanwhile.
                qWarning("copy into the team database: %s", error.what());
                outcome.text = CopyToTeamFailureText(u"程序内部错误，详情见日志文件。"_s);
            }
            return outcome;
        },
        [this, timer](const CopyOutcome& outcome) {
            // A last showProgress puts the final counts on the bar before the window hides.
            timer->stop();
            showProgress();
            // From here on, reject and closeEvent let the dialog end again.
            m_copying = false;
            // The box belongs to the page: this window is gone once it is read.
            QWidget* owner = parentWidget() ? parentWidget() : this;
            hide();
            if (outcome.copied)
                MessageBoxes::ShowInformation(owner, outcome.text, kCaption);
            else
                MessageBoxes::ShowWarning(owner, outcome.text, kCaption);
            // Accepted only when the copy finished; any failure, including a missing local file,
            // ends Rejected.
            done(outcome.copied ? Accepted : Rejected);
        });
}

void CopyToTeamWindow::showProgress()
{
    const qint64 total = m_progress->total;
    // Zero means no count has come yet, so the bar stays busy.
    if (total == 0)
        return;
    // done is clamped to total, so the bar never passes 1000.
    const qint64 done = std::min(qint64(m_progress->done), total);
    // The bar counts in thousandths: row counts can pass what an int holds.
    progress->setRange(0, 1000);
    // Example: 1,500,000 of 3,000,000 rows sets 500; the product is taken in qint64 before
    // dividing.
    progress->setValue(int(done * 1000 / total));
    state->setText(u"已复制 %1 / %2 行"_s.arg(done).arg(total));
}

void CopyToTeamWindow::reject()
{
    // Escape reaches reject; during the copy it is swallowed.
    if (!m_copying)
        QDialog::reject();
}

void CopyToTeamWindow::closeEvent(QCloseEvent* event)
{
    if (m_copying)
        event->ignore();
    else
        QDialog::closeEvent(event);
}
