/*
 * Aborts the run, naming the parent's class and the missing child.
 */
#include "support/find_child.h"

#include <QtGlobal>

void TestSupportDetail::NoChild(const QObject* parent, const QString& name)
{
    qFatal("%s has no child %s", parent->metaObject()->className(), qPrintable(name));
}
