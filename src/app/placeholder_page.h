#pragma once

#include "common/page_widget.h"

class QLabel;

// Stands in the page area for a page whose subsystem has not arrived yet: it shows the
// page's caption. The send page's stand-in also keeps the message text that the log-in
// restores and the exit action remembers.
class PlaceholderPage : public PageWidget
{
    Q_OBJECT

public:
    explicit PlaceholderPage(const QString& caption, QWidget* parent = nullptr);

    QString messageText() const { return m_messageText; }
    void setMessageText(const QString& text);

private:
    QLabel* m_messageLabel = nullptr;
    QString m_messageText;
};
