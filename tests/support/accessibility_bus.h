#pragma once

#include <QAccessible>
#include <QGuiApplication>
#include <QTest>

// Whether a screen reader's bus listens (the test runs under scripts/with-atspi.sh): Qt joins
// it a moment after the start, and only then are accessibility events sent at all.
inline bool AccessibilityBusActive()
{
    if (QGuiApplication::platformName() == u"offscreen")
        return false;
    return QTest::qWaitFor([] { return QAccessible::isActive(); }, 5000);
}
