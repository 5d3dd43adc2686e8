#pragma once

#include <QString>
#include <QWidget>

// A page of the main window's page area. Pages are created once and never destroyed
// while the program runs; the main window hosts one at a time. A page's own show
// handling (first listing, expanding its tree ...) runs at its first showing only,
// so its state survives later page switches.
class PageWidget : public QWidget
{
    Q_OBJECT

public:
    explicit PageWidget(const QString& caption, QWidget* parent = nullptr);

    const QString& caption() const { return m_caption; }
    bool hasBeenShown() const { return m_hasBeenShown; }

    // Called by the main window each time it shows the page; runs handleFirstShow()
    // the first time only.
    void runShowHandlingOnce();

protected:
    virtual void handleFirstShow();

private:
    QString m_caption;
    bool m_hasBeenShown = false;
};
