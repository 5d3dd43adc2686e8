#pragma once

// TForm2: the main window, hosting the pages one at a time.

#include "app/skin_widget.h"
#include "common/page_widget.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>

class QLabel;

// The skinned, borderless main window: a header of pictures with the title text and the
// page buttons, hot spots for minimize and exit, resize handles, and the page area
// Panel1 in which ShowPage hosts the pages. Closing it ends the program.
class TForm2 : public QWidget
{
    Q_OBJECT

public:
    // The page buttons, in their order in the header.
    enum class Page { Send, Contacts, SentRecords, Phrases, Replies, Maintenance };
    static constexpr int kPageCount = 6;
    static constexpr int kExitMarkerX = 408;

    explicit TForm2(QWidget* parent = nullptr);

    // The marker position of a page's button.
    static int markerXOf(Page page);

    void setPage(Page which, PageWidget* page);
    PageWidget* page(Page which) const;
    // The send page, which also holds the message text kept across runs. Any page type
    // with messageText() and setMessageText() will do.
    template <typename SendPage> void setSendPage(SendPage* page)
    {
        setPage(Page::Send, page);
        m_readMessageText = [page] { return page->messageText(); };
        m_writeMessageText = [page](const QString& text) { page->setMessageText(text); };
        m_isSending = [page] { return page->isJobRunning(); };
        m_stopSending = [page] { page->stopJob(); };
    }
    QString messageText() const;
    void setMessageText(const QString& text);

    void setTitleText(const QString& text);
    QString titleText() const;

    // The log-in's hand-over: fill the work area and show.
    void showAfterLogin();

    // Moves the marker to markerX, then hosts the page in the page area (filling it) and
    // brings it to the front; a page's show handling runs at its first showing only.
    void ShowPage(PageWidget* page, int markerX);
    PageWidget* currentPage() const { return m_currentPage; }
    int markerX() const;

    // The exit action: marker to the exit button, message text remembered, then the
    // question; OK closes the window (and with it the program).
    void RequestExit();

    // 800 x 600 centred when the window fills the work area, else fill it again.
    void toggleSize();
    bool fillsWorkArea() const { return m_fillsWorkArea; }

    QWidget* pageArea() const;

signals:
    void minimizeToggleRequested();
    // The window was closed; the log-in window follows, which ends the program.
    void closed();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fillWorkArea();
    void layoutParts();
    void handlePageButton(Page which);
    void focusPage();

    SkinPicture* Image4 = nullptr;
    SkinPicture* Image11 = nullptr;
    SkinPicture* Image3 = nullptr;
    QLabel* softname = nullptr;
    SkinPicture* Image1 = nullptr;
    std::array<PageButton*, kPageCount> m_pageButtons{};
    PageButton* Image22 = nullptr;
    HotSpotButton* Image9 = nullptr;
    HotSpotButton* Image7 = nullptr;
    EdgeHandle* Image6 = nullptr;
    EdgeHandle* Image14 = nullptr;
    EdgeHandle* Image8 = nullptr;
    EdgeHandle* Image13 = nullptr;
    QWidget* Panel1 = nullptr;

    std::array<QPointer<PageWidget>, kPageCount> m_pages{};
    QPointer<PageWidget> m_currentPage;
    std::function<QString()> m_readMessageText;
    std::function<bool()> m_isSending;
    std::function<void()> m_stopSending;
    std::function<void(const QString&)> m_writeMessageText;
    bool m_fillsWorkArea = true;
    bool m_shownOnce = false;
    // softname carries the window like the header pictures do.
};
