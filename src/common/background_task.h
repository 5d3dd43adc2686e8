#pragma once

#include "common/message_box.h"

#include <QFutureWatcher>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

// While alive, a window is busy: its inputs are disabled (those already disabled stay so),
// the busy cursor shows, a second RunInBackground on it is refused, and when the scope
// ends the focus goes back where it was. One policy for every window.
class BusyScope
{
public:
    // `keepEnabled`: direct children that stay usable, such as a close spot.
    explicit BusyScope(QWidget* window, const QList<QWidget*>& keepEnabled = {});
    ~BusyScope();
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

    static bool isBusy(const QWidget* window);

private:
    QPointer<QWidget> m_window;
    QPointer<QWidget> m_focus;
    QList<QPointer<QWidget>> m_disabled;
};

namespace BackgroundTaskDetail {
// The failure's own text in the program's general error box.
void ReportFailure(QWidget* window, std::exception_ptr failure);
} // namespace BackgroundTaskDetail

namespace BackgroundTaskDetail {
// Runs `task` on a worker thread, then `then` on the window thread unless `window` is gone;
// `scope` (may be null) lives until then.
template <typename Task, typename Then>
void Start(QWidget* window, std::shared_ptr<BusyScope> scope, Task&& task, Then&& then)
{
    using Result = std::invoke_result_t<Task>;
    using Stored = std::conditional_t<std::is_void_v<Result>, bool, Result>;
    struct Outcome
    {
        std::optional<Stored> value;
        std::exception_ptr failure;
    };
    auto* watcher = new QFutureWatcher<Outcome>(window);
    QObject::connect(watcher, &QFutureWatcherBase::finished, window,
                     [window, watcher, scope = std::move(scope), then = std::forward<Then>(then)]() mutable {
                         watcher->deleteLater();
                         Outcome outcome = watcher->result();
                         scope.reset();
                         try {
                             if (outcome.failure)
                                 std::rethrow_exception(outcome.failure);
                             if constexpr (std::is_void_v<Result>)
                                 then();
                             else
                                 then(std::move(*outcome.value));
                         } catch (...) {
                             ReportFailure(window, std::current_exception());
                         }
                     });
    watcher->setFuture(QtConcurrent::run([task = std::forward<Task>(task)]() mutable {
        Outcome outcome;
        try {
            if constexpr (std::is_void_v<Result>) {
                task();
                outcome.value = true;
            } else {
                outcome.value = task();
            }
        } catch (...) {
            outcome.failure = std::current_exception();
        }
        return outcome;
    }));
}
} // namespace BackgroundTaskDetail

// Runs `task` on a worker thread while `window` is busy, then `then` on the window thread
// with the task's result (no argument for a task that returns nothing). The task must not
// touch widgets; give it copies. A failure the task or `then` throws ends the action with
// the general error box showing its text, so no exception reaches the event loop. Should
// the window go away first, `then` is not called. Returns false, doing nothing, while the
// window is busy with another task.
template <typename Task, typename Then>
bool RunInBackground(QWidget* window, Task&& task, Then&& then, const QList<QWidget*>& keepEnabled = {})
{
    if (BusyScope::isBusy(window))
        return false;
    BackgroundTaskDetail::Start(window, std::make_shared<BusyScope>(window, keepEnabled), std::forward<Task>(task),
                                std::forward<Then>(then));
    return true;
}

// The same for work the user did not ask for (a poll on a timer): the window is not made
// busy, its inputs stay usable and the cursor stays as it is. The caller keeps a task of
// this kind from running twice at a time.
template <typename Task, typename Then> void RunQuietlyInBackground(QWidget* window, Task&& task, Then&& then)
{
    BackgroundTaskDetail::Start(window, nullptr, std::forward<Task>(task), std::forward<Then>(then));
}
