#pragma once

#include <QObject>
#include <QString>

namespace TestSupportDetail {
[[noreturn]] void NoChild(const QObject* parent, const QString& name);
} // namespace TestSupportDetail

// The child of `parent` called `name` (its object name); a window that lost a control fails
// every test that uses it, so the run stops there, naming the control.
template <typename T> T* ChildOf(const QObject* parent, const QString& name)
{
    T* found = parent->findChild<T*>(name);
    if (!found)
        TestSupportDetail::NoChild(parent, name);
    return found;
}
