/*
 * Custom widgets for frameless window chrome. WindowDragFilter, one per window, turns a
 * left-button drag on any watched part into a window move. It asks the desktop to move the window
 * first and moves it by hand only when that is refused; EdgeHandle does the same for resizing.
 * SkinPicture and HotSpotButton draw SVG pictures with a visible fallback when a picture cannot be
 * loaded. PageButton draws an icon over a caption, and both buttons mark keyboard focus with
 * drawFocusFrame.
 */
#include "app/skin_widget.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QSvgRenderer>
#include <QWindow>

using namespace Qt::StringLiterals;

WindowDragFilter::WindowDragFilter(QWidget* window) : QObject(window)
{
    setObjectName(u"WindowDragFilter"_s);
}

void WindowDragFilter::install(QWidget* part)
{
    QWidget* window = part->window();
    // One filter per window, found by its object name among the window's direct children, so
    // installing on many parts adds only one object, owned by the window.
    auto* filter = window->findChild<WindowDragFilter*>(u"WindowDragFilter"_s, Qt::FindDirectChildrenOnly);
    if (!filter)
        filter = new WindowDragFilter(window);
    part->installEventFilter(filter);
}

bool WindowDragFilter::eventFilter(QObject* watched, QEvent* event)
{
    auto* part = qobject_cast<QWidget*>(watched);
    if (!part)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton)
            return false;
        m_pressed = true;
        m_manual = false;
        m_pressGlobal = mouse->globalPosition().toPoint();
        m_windowStart = part->window()->pos();
        // Returning true swallows the press, so the part itself never reacts to a left click.
        return true;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (!m_pressed || !(mouse->buttons() & Qt::LeftButton))
            return false;
        const QPoint globalPos = mouse->globalPosition().toPoint();
        QWidget* window = part->window();
        if (!m_manual) {
            // Movements shorter than the platform's drag distance are swallowed without moving the
            // window, so a click does not shift it.
            if ((globalPos - m_pressGlobal).manhattanLength() < QApplication::startDragDistance())
                return true;
            // The desktop's move handles snapping and screen edges better than we could.
            if (window->windowHandle() && window->windowHandle()->startSystemMove()) {
                // Once the desktop has the move, the filter lets go of the gesture and ignores the
                // moves that follow.
                m_pressed = false;
                return true;
            }
            m_manual = true;
        }
        // Example: pressed at (100,100) with the window at (10,10), the mouse at (130,120) moves
        // the window to (40,30).
        window->move(m_windowStart + (globalPos - m_pressGlobal));
        return true;
    }
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
        m_pressed = false;
        // Release and double click still reach the part after ending the drag.
        return false;
    default:
        return false;
    }
}

SkinPicture::SkinPicture(const QString& svgPath, QWidget* parent)
    : QWidget(parent), m_renderer(new QSvgRenderer(svgPath, this))
{
    // The picture is stretched to fill the widget, whatever its shape.
    m_renderer->setAspectRatioMode(Qt::IgnoreAspectRatio);
}

void SkinPicture::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (m_renderer->isValid())
        m_renderer->render(&painter, rect());
    else
        painter.fillRect(rect(), QColor(0x0f, 0x4c, 0x75));
}

void SkinPicture::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Only a left double click is taken; other buttons go to QWidget's default handling.
    if (event->button() == Qt::LeftButton) {
        emit doubleClicked();
        event->accept();
        return;
    }
    QWidget::mouseDoubleClickEvent(event);
}

namespace {

// The keyboard focus on a picture button: a frame in a colour that shows on the dark header
// and on the light log-in window alike.
void drawFocusFrame(QPainter& painter, const QRectF& rect, qreal radius)
{
    painter.save();
    painter.setPen(QPen(QColor(0xf5, 0xa6, 0x23), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(rect.adjusted(1, 1, -1, -1), radius, radius);
    painter.restore();
}

} // namespace

HotSpotButton::HotSpotButton(const QString& svgPath, const QString& hoverSvgPath, const QString& accessibleName,
                             QWidget* parent)
    : QAbstractButton(parent), m_normal(new QSvgRenderer(svgPath, this)), m_hover(new QSvgRenderer(hoverSvgPath, this))
{
    setAccessibleName(accessibleName);
    setToolTip(accessibleName);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::TabFocus);
}

QSize HotSpotButton::sizeHint() const
{
    // The SVG's own size, or 17 by 17 when it could not be loaded.
    return m_normal->isValid() ? m_normal->defaultSize() : QSize(17, 17);
}

void HotSpotButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The hover picture serves for hover, press and focus alike, but only when it loaded;
    // otherwise the normal one is drawn.
    QSvgRenderer* renderer = (underMouse() || isDown() || hasFocus()) && m_hover->isValid() ? m_hover : m_normal;
    if (renderer->isValid())
        renderer->render(&painter, rect());
    if (hasFocus())
        drawFocusFrame(painter, QRectF(rect()), 2);
    if (renderer->isValid())
        return;
    // Without the picture the spot stays visible and usable.
    painter.setPen(QPen(Qt::white, 1.5));
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 3, 3);
}

namespace {
constexpr int kPageIconSize = 40;
constexpr int kPageIconTop = 5;
} // namespace

PageButton::PageButton(const QString& iconSvgPath, const QString& caption, QWidget* parent)
    : QAbstractButton(parent), m_icon(new QSvgRenderer(iconSvgPath, this))
{
    setText(caption);
    setAccessibleName(caption);
    setToolTip(caption);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::TabFocus);
    QFont captionFont = font();
    captionFont.setPixelSize(12);
    setFont(captionFont);
}

QSize PageButton::sizeHint() const
{
    return {57, 65};
}

void PageButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF plate = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (underMouse() || isDown()) {
        painter.setPen(Qt::NoPen);
        // A translucent white plate, alpha 56 while pressed and 28 when only hovered.
        painter.setBrush(QColor(255, 255, 255, isDown() ? 56 : 28));
        painter.drawRoundedRect(plate, 6, 6);
    }
    if (hasFocus())
        drawFocusFrame(painter, plate, 6);
    // The icon is centred across the width: at the hinted 57 px it spans x = 8.5 to 48.5.
    const QRectF iconRect((width() - kPageIconSize) / 2.0, kPageIconTop, kPageIconSize, kPageIconSize);
    if (m_icon->isValid())
        m_icon->render(&painter, iconRect);
    painter.setPen(Qt::white);
    // The caption takes the space below the icon, starting at y = 45 and 20 px high at the hinted
    // 65 px.
    const QRect captionRect(0, kPageIconTop + kPageIconSize, width(), height() - kPageIconTop - kPageIconSize);
    painter.drawText(captionRect, Qt::AlignHCenter | Qt::AlignTop | Qt::TextShowMnemonic, text());
}

EdgeHandle::EdgeHandle(Qt::Edges edges, QWidget* parent) : QWidget(parent), m_edges(edges)
{
    const bool horizontal = edges & (Qt::LeftEdge | Qt::RightEdge);
    const bool vertical = edges & (Qt::TopEdge | Qt::BottomEdge);
    // Edges on both axes get the diagonal cursor, a horizontal edge alone the horizontal cursor,
    // anything else the vertical one.
    if (horizontal && vertical)
        setCursor(Qt::SizeFDiagCursor);
    else if (horizontal)
        setCursor(Qt::SizeHorCursor);
    else
        setCursor(Qt::SizeVerCursor);
}

void EdgeHandle::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    emit pressed();
    QWidget* w = window();
    // The manual path is used only when there is no native window or the desktop refuses the
    // resize; the press point and geometry are kept either way.
    m_manual = !(w->windowHandle() && w->windowHandle()->startSystemResize(m_edges));
    m_pressGlobal = event->globalPosition().toPoint();
    m_startGeometry = w->geometry();
    event->accept();
}

void EdgeHandle::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_manual || !(event->buttons() & Qt::LeftButton)) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    QWidget* w = window();
    const QPoint delta = event->globalPosition().toPoint() - m_pressGlobal;
    QRect geometry = m_startGeometry;
    const QSize minimum = w->minimumSize();
    if (m_edges & Qt::LeftEdge)
        geometry.setLeft(std::min(geometry.left() + delta.x(), geometry.right() - minimum.width() + 1));
    if (m_edges & Qt::RightEdge)
        geometry.setWidth(std::max(geometry.width() + delta.x(), minimum.width()));
    if (m_edges & Qt::BottomEdge)
        geometry.setHeight(std::max(geometry.height() + delta.y(), minimum.height()));
    w->setGeometry(geometry);
}

void EdgeHandle::mouseReleaseEvent(QMouseEvent* event)
{
    m_manual = false;
    QWidget::mouseReleaseEvent(event);
}

void EdgeHandle::paintEvent(QPaintEvent*)
{
    if (!(m_edges & Qt::RightEdge) || !(m_edges & Qt::BottomEdge))
        return;
    // The corner grip: three short diagonal lines.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0x9d, 0xb6, 0xc9), 1.2));
    for (int i = 0; i < 3; ++i) {
        // Gaps of 4, 8 and 12 px; each line runs from the right edge to the bottom edge, 2 px in
        // from both.
        const int d = 4 + i * 4;
        painter.drawLine(QPointF(width() - 2, height() - 2 - d), QPointF(width() - 2 - d, height() - 2));
    }
}
