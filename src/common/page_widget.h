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
    // the first time only, and later relist() when the page's rows changed meanwhile.
    void runShowHandlingOnce();

    // The rows this page shows were changed elsewhere (another desktop of the team): a page
    // that is showing lists again now, one that is hidden when it is shown next.
    void handleRowsChangedElsewhere();

protected:
    virtual void handleFirstShow();
    // Lists again with the current query, keeping the current row. Returns false when it
    // cannot now (a row being edited) and should be asked again at the next showing.
    virtual bool relist();

private:
    QString m_caption;
    bool m_hasBeenShown = false;
    bool m_relistDue = false;
};
