#include "common/page_widget.h"

PageWidget::PageWidget(const QString& caption, QWidget* parent) : QWidget(parent), m_caption(caption)
{
    setWindowTitle(caption);
    setAccessibleName(caption);
}

void PageWidget::runShowHandlingOnce()
{
    if (m_hasBeenShown) {
        if (m_relistDue)
            m_relistDue = !relist();
        return;
    }
    // Set first: a show handling that switches pages itself must not run twice.
    m_hasBeenShown = true;
    handleFirstShow();
}

void PageWidget::handleRowsChangedElsewhere()
{
    // A page not shown yet lists at its first showing anyway.
    if (!m_hasBeenShown)
        return;
    m_relistDue = !isVisible() || !relist();
}

void PageWidget::handleFirstShow() {}

bool PageWidget::relist()
{
    return true;
}
