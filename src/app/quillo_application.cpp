#include "app/quillo_application.h"

#include "artwork.h"
#include "common/error.h"
#include "common/message_box.h"

#include <QFont>
#include <QFontDatabase>
#include <QIcon>

#include <exception>

using namespace Qt::StringLiterals;

QuilloApplication::QuilloApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationName(u"Quillo"_s);
    setApplicationVersion(QStringLiteral(QUILLO_VERSION));
    setWindowIcon(QIcon(Artwork::path(u"app_icon.svg")));
    // The windows are hidden to the tray, not closed; the log-in window's close ends the run.
    setQuitOnLastWindowClosed(false);

    // A CJK face for every text, where the desktop has one, so Chinese looks the same everywhere.
    const QStringList families = QFontDatabase::families();
    for (const QString& family : {u"Noto Sans CJK SC"_s, u"Source Han Sans SC"_s, u"WenQuanYi Micro Hei"_s}) {
        if (families.contains(family)) {
            QFont font(family);
            font.setPixelSize(12);
            setFont(font);
            break;
        }
    }
}

bool QuilloApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const QuilloError& error) {
        MessageBoxes::ShowError(activeWindow(), error.message());
    } catch (const std::exception& error) {
        MessageBoxes::ShowError(activeWindow(), QString::fromLocal8Bit(error.what()));
    }
    return false;
}
