#pragma once

#include <QDeadlineTimer>
#include <QString>
#include <QThread>

#include <chrono>

// The background version check: once per run, a few seconds after the log-in window
// appears, the update information on the download host is compared with this program's
// version; on any difference the installation's updater takes over.

inline constexpr std::chrono::milliseconds kUpdateCheckDelay{5000};

// This program's version, compiled in from the project version ("4.2.0.0").
QString ProgramVersion();

enum class UpdateCheckOutcome {
    Interrupted,   // the program is ending; nothing was fetched
    NoVersion,     // no program version to compare
    NoInformation, // no answer, or not shaped like the update file ("<heading> version=1.2.3.4")
    SameVersion,
    UpdaterStarted,    // folders cleared and Update.exe started
    UpdaterNotStarted, // folders cleared, but Update.exe is missing or would not start
};

// Waits `delay`, fetches the update information and, when the version it names differs
// from ProgramVersion(), deletes "backup" and "updatedir" in the program folder and
// starts "Update.exe" there, detached. Never shows anything; the outcome is for tests.
// The wait ends early, and nothing is changed after the fetch, when the calling thread
// is asked to stop (QThread::requestInterruption).
UpdateCheckOutcome UpdateCheck(std::chrono::milliseconds delay = kUpdateCheckDelay);

// Deletes a folder with everything in it, silently keeping what cannot be deleted.
// A symbolic link is removed as a link and never followed, so nothing outside the
// folder is touched; folders without write permission are made writable first.
void DeleteFolderTree(const QString& folderPath);

// Runs UpdateCheck once and deletes itself when done. The end of the program asks it to
// stop and waits for it: a waiting check ends at once, a fetch in flight within a fraction
// of a second (gateway calls notice the request to stop), and the check then ends without
// clearing folders or starting the updater.
class GETHTTPThread : public QThread
{
    Q_OBJECT

public:
    explicit GETHTTPThread(QObject* parent = nullptr);
    // Waits for the check to end: delete it only through its own deleteLater or
    // once it has stopped.
    ~GETHTTPThread() override;

    void setDelay(std::chrono::milliseconds delay) { m_delay = delay; }

    // Asks the check to end and waits up to `patience`; true once it has ended.
    bool stop(QDeadlineTimer patience = QDeadlineTimer(QDeadlineTimer::Forever));

signals:
    // From the worker, just before it ends.
    void checked(UpdateCheckOutcome outcome);

protected:
    void run() override;

private:
    std::chrono::milliseconds m_delay = kUpdateCheckDelay;
};
