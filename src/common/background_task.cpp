/*
 * Keeps one busy policy for all windows: BusyScope marks the window with a dynamic property,
 * disables its usable direct children and sets the busy cursor, and its destructor undoes each
 * step; RunInBackground refuses to start while isBusy is true. ReportFailure shows any exception
 * in the general error box.
 */
#include "common/background_task.h"

#include "common/error.h"

#include <QGuiApplication>

using namespace Qt::StringLiterals;

namespace {
constexpr const char* kBusyProperty = "quilloBusy";
} // namespace

BusyScope::BusyScope(QWidget* window, const QList<QWidget*>& keepEnabled)
    : m_window(window), m_focus(window->focusWidget())
{
    window->setProperty(kBusyProperty, true);
    const QList<QWidget*> children = window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* child : children) {
        // Children already disabled are not recorded, so the destructor never enables what was off
        // before; child windows and kept children stay untouched.
        if (child->isWindow() || !child->isEnabledTo(window) || keepEnabled.contains(child))
            continue;
        child->setEnabled(false);
        m_disabled.append(child);
    }
    QGuiApplication::setOverrideCursor(Qt::BusyCursor);
}

BusyScope::~BusyScope()
{
    // Restored before the window check: the override cursor is application-wide and must be popped
    // even when the window is gone.
    QGuiApplication::restoreOverrideCursor();
    if (!m_window)
        return;
    m_window->setProperty(kBusyProperty, false);
    for (const QPointer<QWidget>& child : std::as_const(m_disabled)) {
        if (child)
            child->setEnabled(true);
    }
    // Disabled inputs lost the focus, maybe to a close spot; it goes back where it was.
    if (m_focus && m_focus->isEnabled() && m_focus->isVisible())
        m_focus->setFocus();
}

bool BusyScope::isBusy(const QWidget* window)
{
    return window && window->property(kBusyProperty).toBool();
}

namespace BackgroundTaskDetail {

void ReportFailure(QWidget* window, std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const QuilloError& error) {
        MessageBoxes::ShowError(window, error.message());
    } catch (const std::exception& error) {
        MessageBoxes::ShowError(window, QString::fromLocal8Bit(error.what()));
    } catch (...) {
        MessageBoxes::ShowError(window, u"未知错误"_s);
    }
}

} // namespace BackgroundTaskDetail
