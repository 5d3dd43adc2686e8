#pragma once

#include <QIcon>
#include <QList>
#include <QObject>
#include <QString>

class QMenu;
class QSystemTrayIcon;
class QTimer;

// The program's icon in the desktop's tray (TrayIcon1), owned by the log-in window for
// the whole run: animated one frame a second, a left click toggles the program, the
// context menu offers the same toggle and an immediate exit. Where the desktop has no
// tray the object still keeps its tooltip, but nothing is shown.
class TrayIcon : public QObject
{
    Q_OBJECT

public:
    explicit TrayIcon(QObject* parent = nullptr);
    ~TrayIcon() override;

    // Whether an icon is shown; false on a desktop without a tray.
    bool isShown() const { return m_icon != nullptr; }
    QString toolTip() const { return m_toolTip; }
    void setToolTip(const QString& text);

    int frameIndex() const { return m_frame; }
    QMenu* menu() const { return m_menu; }

signals:
    void toggleRequested();
    void exitRequested();

private:
    void handleAnimationStep();

    QList<QIcon> m_frames;
    QString m_toolTip;
    int m_frame = 0;
    QSystemTrayIcon* m_icon = nullptr;
    QMenu* m_menu = nullptr;
    QTimer* m_animation = nullptr;
};
