#pragma once

#include <QAbstractButton>
#include <QPoint>
#include <QRect>
#include <QWidget>

class QSvgRenderer;

// The pieces the skinned, borderless windows are made of: pictures, hot spots, page
// buttons and edge handles, all drawn from our own SVG artwork.

// Moves a borderless window while the left mouse button is held on one of its parts.
// Once the mouse has moved past the drag distance, the desktop's own move takes over;
// where the platform refuses it (no window manager, offscreen), the window follows the
// mouse here. One filter per window, installed on every part that carries the window.
class WindowDragFilter : public QObject
{
    Q_OBJECT

public:
    // Makes `part` carry its window, creating the window's filter at the first part.
    static void install(QWidget* part);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit WindowDragFilter(QWidget* window);

    bool m_pressed = false;
    bool m_manual = false;
    QPoint m_pressGlobal;
    QPoint m_windowStart;
};

// A picture from the artwork, stretched to the widget (both directions, no aspect kept).
// It reports double clicks.
class SkinPicture : public QWidget
{
    Q_OBJECT

public:
    SkinPicture(const QString& svgPath, QWidget* parent = nullptr);

signals:
    void doubleClicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    QSvgRenderer* m_renderer;
};

// A small picture button (close, minimize): one picture, another while the mouse is over it.
class HotSpotButton : public QAbstractButton
{
    Q_OBJECT

public:
    HotSpotButton(const QString& svgPath, const QString& hoverSvgPath, const QString& accessibleName,
                  QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QSvgRenderer* m_normal;
    QSvgRenderer* m_hover;
};

// A page button of the main window's header: an icon with its caption below, in white.
class PageButton : public QAbstractButton
{
    Q_OBJECT

public:
    PageButton(const QString& iconSvgPath, const QString& caption, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QSvgRenderer* m_icon;
};

// A strip along an edge or in a corner of a borderless window: pressing it resizes the
// window from that edge with the desktop's own resize, or by following the mouse where
// the platform refuses.
class EdgeHandle : public QWidget
{
    Q_OBJECT

public:
    EdgeHandle(Qt::Edges edges, QWidget* parent = nullptr);

    Qt::Edges edges() const { return m_edges; }

signals:
    // Before the resize starts.
    void pressed();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    Qt::Edges m_edges;
    bool m_manual = false;
    QPoint m_pressGlobal;
    QRect m_startGeometry;
};
