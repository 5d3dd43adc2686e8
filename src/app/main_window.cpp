#include "app/main_window.h"

#include "app/settings.h"
#include "artwork.h"
#include "common/error.h"
#include "common/message_box.h"
#include "common/page_widget.h"
#include "common/text.h"

#include <QCloseEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QShortcut>

using namespace Qt::StringLiterals;

namespace {

struct PageButtonInfo
{
    const char* objectName;
    int x;
    const char16_t* icon;
    const char16_t* caption;
    const char16_t* pageName; // for screen readers: the page the button stands for
};

// The header's buttons in their order; the last one is the exit button.
constexpr std::array<PageButtonInfo, TForm2::kPageCount + 1> kButtons{{
    {"Image30", 23, u"page_send.svg", u"发送短信", u"发送短信"},
    {"Image28", 90, u"page_contacts.svg", u"名片夹", u"名片夹"},
    {"Image27", 152, u"page_records.svg", u"发送记录", u"发送记录"},
    {"Image26", 214, u"page_phrases.svg", u"短语管理", u"短语管理"},
    // The full page name does not fit under the icon; it is what a screen reader says.
    {"Image25", 277, u"page_replies.svg", u"接收回复", u"接收回复短信"},
    {"Image24", 341, u"page_maintenance.svg", u"系统维护", u"系统维护"},
    {"Image22", TForm2::kExitMarkerX, u"page_exit.svg", u"退出", u"退出"},
}};

constexpr int kHeaderHeight = 113;
constexpr int kButtonRowY = 40;
constexpr QSize kRestoredSize(800, 600);

// Keeps every page it holds at its own full size.
class PageArea : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            child->setGeometry(rect());
    }
};

} // namespace

TForm2::TForm2(QWidget* parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint)
{
    setObjectName(u"TForm2"_s);
    setWindowTitle(u"主界面"_s);
    setMinimumSize(kRestoredSize.width(), 480);
    resize(816, 584);

    Image4 = new SkinPicture(Artwork::path(u"header_left.svg"), this);
    Image4->setObjectName(u"Image4"_s);
    Image11 = new SkinPicture(Artwork::path(u"header_joint.svg"), this);
    Image11->setObjectName(u"Image11"_s);
    WindowDragFilter::install(Image11);
    Image3 = new SkinPicture(Artwork::path(u"header_right.svg"), this);
    Image3->setObjectName(u"Image3"_s);
    WindowDragFilter::install(Image3);
    for (SkinPicture* picture : {Image4, Image11, Image3})
        connect(picture, &SkinPicture::doubleClicked, this, &TForm2::toggleSize);

    softname = new QLabel(this);
    softname->setObjectName(u"softname"_s);
    softname->setStyleSheet(u"color: #ffffff; font-weight: bold; font-size: 14px;"_s);
    softname->setTextFormat(Qt::PlainText);
    WindowDragFilter::install(softname);
    softname->installEventFilter(this);

    Image1 = new SkinPicture(Artwork::path(u"marker.svg"), this);
    Image1->setObjectName(u"Image1"_s);
    Image1->setAttribute(Qt::WA_TransparentForMouseEvents);
    Image1->setGeometry(kButtons[0].x, kButtonRowY, 57, 57);

    for (int i = 0; i < int(kButtons.size()); ++i) {
        const PageButtonInfo& info = kButtons[i];
        auto* button = new PageButton(Artwork::path(info.icon), QString::fromUtf16(info.caption), this);
        button->setObjectName(QString::fromLatin1(info.objectName));
        button->setAccessibleName(QString::fromUtf16(info.pageName));
        button->setGeometry(info.x, kButtonRowY, 57, 65);
        if (i < kPageCount) {
            m_pageButtons[i] = button;
            connect(button, &QAbstractButton::clicked, this, [this, i] { handlePageButton(Page(i)); });
        } else {
            Image22 = button;
            connect(button, &QAbstractButton::clicked, this, &TForm2::RequestExit);
        }
    }

    Image6 = new EdgeHandle(Qt::LeftEdge, this);
    Image6->setObjectName(u"Image6"_s);
    Image14 = new EdgeHandle(Qt::RightEdge, this);
    Image14->setObjectName(u"Image14"_s);
    Image8 = new EdgeHandle(Qt::BottomEdge, this);
    Image8->setObjectName(u"Image8"_s);

    Panel1 = new PageArea(this);
    Panel1->setObjectName(u"Panel1"_s);
    Panel1->setAutoFillBackground(true);
    QPalette areaPalette = Panel1->palette();
    areaPalette.setColor(QPalette::Window, QColor(0xf4, 0xf8, 0xfb));
    Panel1->setPalette(areaPalette);

    // Above the page area: the corner grip and the caption hot spots.
    Image13 = new EdgeHandle(Qt::RightEdge | Qt::BottomEdge, this);
    Image13->setObjectName(u"Image13"_s);
    connect(Image13, &EdgeHandle::pressed, this, [this] { m_fillsWorkArea = false; });

    Image9 = new HotSpotButton(Artwork::path(u"minimize.svg"), Artwork::path(u"minimize_hover.svg"), u"最小化"_s, this);
    Image9->setObjectName(u"Image9"_s);
    Image7 = new HotSpotButton(Artwork::path(u"close.svg"), Artwork::path(u"close_hover.svg"), u"退出"_s, this);
    Image7->setObjectName(u"Image7"_s);
    connect(Image9, &QAbstractButton::clicked, this, &TForm2::minimizeToggleRequested);
    connect(Image7, &QAbstractButton::clicked, this, &TForm2::RequestExit);

    // Ctrl+1 … Ctrl+6: the pages in the header's order, with the keyboard in the page shown.
    for (int i = 0; i < kPageCount; ++i) {
        auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_1 + i)), this);
        connect(shortcut, &QShortcut::activated, this, [this, i] {
            handlePageButton(Page(i));
            focusPage();
        });
    }

    for (int i = 1; i < kPageCount; ++i)
        setTabOrder(m_pageButtons[i - 1], m_pageButtons[i]);
    setTabOrder(m_pageButtons[kPageCount - 1], Image22);
    setTabOrder(Image22, Image9);
    setTabOrder(Image9, Image7);

    layoutParts();
    fillWorkArea();
}

int TForm2::markerXOf(Page page)
{
    return kButtons[int(page)].x;
}

void TForm2::setPage(Page which, PageWidget* page)
{
    m_pages[int(which)] = page;
    // Created with the window, shown by ShowPage only.
    if (page && page != m_currentPage) {
        if (page->parentWidget() != Panel1)
            page->setParent(Panel1);
        page->hide();
    }
}

PageWidget* TForm2::page(Page which) const
{
    return m_pages[int(which)];
}

QString TForm2::messageText() const
{
    return m_readMessageText ? m_readMessageText() : QString();
}

void TForm2::setMessageText(const QString& text)
{
    if (m_writeMessageText)
        m_writeMessageText(text);
}

void TForm2::setTitleText(const QString& text)
{
    softname->setText(text);
}

QString TForm2::titleText() const
{
    return softname->text();
}

QWidget* TForm2::pageArea() const
{
    return Panel1;
}

int TForm2::markerX() const
{
    return Image1->x();
}

void TForm2::showAfterLogin()
{
    fillWorkArea();
    show();
    raise();
    activateWindow();
}

void TForm2::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_shownOnce)
        return;
    m_shownOnce = true;
    // The marker still at the send button: the send page comes up with the window.
    if (markerX() < 60)
        ShowPage(page(Page::Send), markerX());
}

void TForm2::ShowPage(PageWidget* page, int markerX)
{
    Image1->move(markerX, kButtonRowY);
    if (!page)
        return;
    if (page->parentWidget() != Panel1)
        page->setParent(Panel1);
    page->setGeometry(Panel1->rect());
    page->show();
    page->raise();
    // A covered page would still take the keyboard focus with Tab; hidden it keeps all
    // its state just the same.
    if (m_currentPage && m_currentPage != page)
        m_currentPage->hide();
    m_currentPage = page;
    page->runShowHandlingOnce();
}

void TForm2::handlePageButton(Page which)
{
    ShowPage(page(which), markerXOf(which));
}

void TForm2::focusPage()
{
    if (!m_currentPage)
        return;
    // Back where the keyboard was on the page, else its first control in the tab order.
    QWidget* last = m_currentPage->focusWidget();
    if (last && last != m_currentPage && last->isVisible() && last->isEnabled()) {
        last->setFocus(Qt::ShortcutFocusReason);
        return;
    }
    for (QWidget* w = m_currentPage->nextInFocusChain(); w != m_currentPage; w = w->nextInFocusChain()) {
        if (m_currentPage->isAncestorOf(w) && w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
            w->setFocus(Qt::ShortcutFocusReason);
            return;
        }
    }
}

void TForm2::RequestExit()
{
    Image1->move(kExitMarkerX, kButtonRowY);
    try {
        WriteSetting(u"config"_s, u"lasttxt"_s, Trim(messageText()));
    } catch (const QuilloError& error) {
        // The message names the settings file; the program stays open, nothing is asked.
        MessageBoxes::ShowError(this, error.message());
        return;
    }
    // Leaving during a job stops it: the question says so.
    const bool sending = m_isSending && m_isSending();
    const QString question = sending ? u"正在发送短信，退出将中断发送任务。真的要退出吗？"_s : u"真的要退出吗？"_s;
    if (MessageBoxes::AskQuestion(this, question, u"确认"_s, MessageBoxes::Buttons::OkCancel) ==
        MessageBoxes::Answer::Ok)
        close();
}

void TForm2::fillWorkArea()
{
    m_fillsWorkArea = true;
    if (const QScreen* screen = this->screen())
        setGeometry(screen->availableGeometry());
    // A hidden window gets its resize event only when shown; the parts are placed now.
    layoutParts();
}

void TForm2::toggleSize()
{
    if (!m_fillsWorkArea) {
        fillWorkArea();
        return;
    }
    m_fillsWorkArea = false;
    QRect geometry(QPoint(0, 0), kRestoredSize);
    if (const QScreen* screen = this->screen())
        geometry.moveCenter(screen->geometry().center());
    setGeometry(geometry);
}

void TForm2::closeEvent(QCloseEvent* event)
{
    // A job still running stops before the windows go: the batch on the wire is recorded as
    // of unknown outcome and the stored plan keeps the rest for the next start.
    if (m_stopSending)
        m_stopSending();
    event->accept();
    emit closed();
}

void TForm2::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutParts();
}

void TForm2::layoutParts()
{
    const int w = width();
    const int h = height();
    Image4->setGeometry(0, 0, 521, kHeaderHeight);
    Image11->setGeometry(520, 0, std::max(0, w - 283 - 520 + 4), kHeaderHeight);
    Image3->setGeometry(w - 283, 0, 283, kHeaderHeight);
    softname->setGeometry(32, 8, w - 87, 25);
    Image9->setGeometry(w - 56, 8, 17, 17);
    Image7->setGeometry(w - 24, 8, 17, 17);
    Image6->setGeometry(0, 0, 15, h);
    Image14->setGeometry(w - 17, 0, 17, h);
    Image8->setGeometry(0, h - 17, w, 17);
    Image13->setGeometry(w - 17, h - 17, 17, 17);
    Panel1->setGeometry(9, 111, w - 16, h - 116);
}

void TForm2::paintEvent(QPaintEvent*)
{
    // The frame around the page area.
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0x0b, 0x3c, 0x5d));
    painter.setPen(QColor(0x08, 0x2c, 0x45));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

bool TForm2::eventFilter(QObject* watched, QEvent* event)
{
    // The title carries the window (WindowDragFilter); a double click on it resizes.
    if (watched == softname && event->type() == QEvent::MouseButtonDblClick &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        toggleSize();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
