#include "common/page_widget.h"

PageWidget::PageWidget(const QString& caption, QWidget* parent) : QWidget(parent), m_caption(caption)
{
    setWindowTitle(caption);
    setAccessibleName(caption);
}

void PageWidget::runShowHandlingOnce()
{
    if (m_hasBeenShown)
        return;
    // Set first: a show handling that switches pages itself must not run twice.
    m_hasBeenShown = true;
    handleFirstShow();
}

void PageWidget::handleFirstShow() {}
