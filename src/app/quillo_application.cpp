#include "app/quillo_application.h"

#include "artwork.h"
#include "common/error.h"
#include "common/message_box.h"

#include <QFont>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QLoggingCategory>
#include <QTranslator>

#include <exception>

using namespace Qt::StringLiterals;

namespace {
// Failures that reached the general error report, with their text.
Q_LOGGING_CATEGORY(lcErrors, "quillo.error")
} // namespace

QuilloApplication::QuilloApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationName(u"Quillo"_s);
    setApplicationVersion(QStringLiteral(QUILLO_VERSION));
    setWindowIcon(QIcon(Artwork::path(u"app_icon.svg")));
    // The windows are hidden to the tray, not closed; the log-in window's close ends the run.
    setQuitOnLastWindowClosed(false);

    UseChineseTexts(*this);

    // A CJK face for every text, where the desktop has one, so Chinese looks the same everywhere.
    // Named in order of preference, not looked up: listing the font families reads every font
    // the desktop has, before the first window can show.
    QFont font;
    font.setFamilies({u"Noto Sans CJK SC"_s, u"Source Han Sans SC"_s, u"WenQuanYi Micro Hei"_s});
    font.setPixelSize(12);
    setFont(font);
}

void UseChineseTexts(QCoreApplication& app)
{
    // The whole program speaks Chinese: dates take the Chinese form, and the toolkit's own
    // texts use its Chinese translation when installed.
    if (QLocale::system().language() != QLocale::Chinese)
        QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    auto* translator = new QTranslator(&app);
    if (translator->load(QLocale(), u"qtbase"_s, u"_"_s, QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
}

bool QuilloApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const QuilloError& error) {
        qCWarning(lcErrors).noquote() << error.message();
        MessageBoxes::ShowError(activeWindow(), error.message());
    } catch (const std::exception& error) {
        qCWarning(lcErrors).noquote() << error.what();
        MessageBoxes::ShowError(activeWindow(), QString::fromLocal8Bit(error.what()));
    }
    return false;
}
