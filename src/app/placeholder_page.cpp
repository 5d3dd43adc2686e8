#include "app/placeholder_page.h"

#include <QLabel>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

PlaceholderPage::PlaceholderPage(const QString& caption, QWidget* parent) : PageWidget(caption, parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addStretch(2);

    auto* title = new QLabel(caption, this);
    title->setObjectName(u"pageCaption"_s);
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(u"color: #0f4c75; font-size: 22px; font-weight: bold;"_s);
    layout->addWidget(title);

    m_messageLabel = new QLabel(this);
    m_messageLabel->setObjectName(u"messageText"_s);
    m_messageLabel->setAlignment(Qt::AlignCenter);
    m_messageLabel->setWordWrap(true);
    m_messageLabel->setTextFormat(Qt::PlainText);
    m_messageLabel->setStyleSheet(u"color: #5a7184; font-size: 13px;"_s);
    m_messageLabel->hide();
    layout->addWidget(m_messageLabel);
    layout->addStretch(3);
}

void PlaceholderPage::setMessageText(const QString& text)
{
    m_messageText = text;
    m_messageLabel->setText(u"短信内容：%1"_s.arg(text));
    m_messageLabel->setVisible(!text.isEmpty());
}
