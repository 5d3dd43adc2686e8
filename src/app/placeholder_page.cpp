/*
 * Shows the page caption as a large centred title.
 */
#include "app/placeholder_page.h"

#include <QLabel>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

PlaceholderPage::PlaceholderPage(const QString& caption, QWidget* parent) : PageWidget(caption, parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    // Stretches of 2 above and 3 below put the title two fifths of the way down the free space.
    layout->addStretch(2);

    auto* title = new QLabel(caption, this);
    title->setObjectName(u"pageCaption"_s);
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(u"color: #0f4c75; font-size: 22px; font-weight: bold;"_s);
    layout->addWidget(title);
    layout->addStretch(3);
}
