#include "app/tray_icon.h"

#include "artwork.h"

#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

using namespace Qt::StringLiterals;

TrayIcon::TrayIcon(QObject* parent) : QObject(parent), m_toolTip(u"短信平台"_s)
{
    for (const QString& file : Artwork::trayFrames())
        m_frames.append(QIcon(file));

    // The menu exists without a tray as well, so that its actions can be reached and tested.
    m_menu = new QMenu;
    QAction* toggle = m_menu->addAction(u"显示/隐藏(&G)"_s);
    toggle->setObjectName(u"trayToggle"_s);
    m_menu->addSeparator();
    QAction* exit = m_menu->addAction(u"退出(&X)"_s);
    exit->setObjectName(u"trayExit"_s);
    connect(toggle, &QAction::triggered, this, &TrayIcon::toggleRequested);
    connect(exit, &QAction::triggered, this, &TrayIcon::exitRequested);

    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;

    m_icon = new QSystemTrayIcon(this);
    m_icon->setObjectName(u"TrayIcon1"_s);
    if (!m_frames.isEmpty())
        m_icon->setIcon(m_frames.first());
    m_icon->setToolTip(m_toolTip);
    m_icon->setContextMenu(m_menu);
    connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // A double click has no action of its own; it arrives after a Trigger anyway.
        if (reason == QSystemTrayIcon::Trigger)
            emit toggleRequested();
    });

    m_animation = new QTimer(this);
    m_animation->setInterval(1000);
    connect(m_animation, &QTimer::timeout, this, &TrayIcon::handleAnimationStep);
    m_animation->start();
    m_icon->show();
}

TrayIcon::~TrayIcon()
{
    // The menu has no parent widget (a QObject cannot own one), so it goes here.
    if (m_icon)
        m_icon->setContextMenu(nullptr);
    delete m_menu;
}

void TrayIcon::setToolTip(const QString& text)
{
    m_toolTip = text;
    if (m_icon)
        m_icon->setToolTip(text);
}

void TrayIcon::handleAnimationStep()
{
    if (m_frames.isEmpty())
        return;
    m_frame = (m_frame + 1) % int(m_frames.size());
    m_icon->setIcon(m_frames.at(m_frame));
}
