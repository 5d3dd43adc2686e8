// quillo-screenshots: renders the shell's windows offscreen with QWidget::grab().
//
//   quillo-screenshots OUTPUT_FOLDER
//
// The windows are the program's own, created as the program creates them, in a
// temporary program folder with a remembered account; nothing talks to a gateway.

#include "app/login_window.h"
#include "app/main_window.h"
#include "app/quillo_application.h"
#include "app/registration_window.h"
#include "app/settings.h"
#include "app/startup.h"
#include "common/install_config.h"
#include "common/program_folder.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QTextStream>

using namespace Qt::StringLiterals;

namespace {

QTextStream& err()
{
    static QTextStream stream(stderr);
    return stream;
}

// The window as the desktop shows it: what its mask leaves out is transparent.
QImage capture(QWidget* window)
{
    // No keyboard focus ring on whatever took the focus first.
    if (QWidget* focused = QApplication::focusWidget())
        focused->clearFocus();
    QCoreApplication::processEvents();
    QImage image = window->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QRegion mask = window->mask();
    if (!mask.isEmpty()) {
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (!mask.contains(QPoint(x, y)))
                    image.setPixel(x, y, qRgba(0, 0, 0, 0));
            }
        }
    }
    return image;
}

bool save(const QImage& image, const QString& folder, const QString& name)
{
    const QString path = QDir(folder).filePath(name);
    if (!image.save(path)) {
        err() << u"quillo-screenshots: cannot write "_s << path << Qt::endl;
        return false;
    }
    err() << path << Qt::endl;
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QuilloApplication app(argc, argv);
    if (app.arguments().size() != 2) {
        err() << u"usage: quillo-screenshots OUTPUT_FOLDER"_s << Qt::endl;
        return 2;
    }
    const QString output = app.arguments().at(1);
    if (!QDir().mkpath(output)) {
        err() << u"quillo-screenshots: cannot create "_s << output << Qt::endl;
        return 1;
    }

    QTemporaryDir programFolder;
    if (!programFolder.isValid())
        return 1;
    SetProgramFolderForTesting(programFolder.path());
    InstallConfig::setCurrent(InstallConfig::defaults());
    WriteSetting(u"login"_s, u"uid"_s, u"demo"_s);

    const std::unique_ptr<ShellWindows> shell = CreateShellWindows();
    TForm1* login = shell->login.get();
    TForm2* main = shell->main.get();
    login->setStartsUpdateCheck(false);
    bool ok = true;

    login->show();
    ok &= save(capture(login), output, u"login.png"_s);

    // The main window as a log-in leaves it, at a size that shows every part.
    shell->account.uid = u"demo"_s;
    main->setMessageText(u"尊敬的客户，您好！本周六全场八折，欢迎光临。"_s);
    login->hide();
    main->showAfterLogin();
    main->setGeometry(0, 0, 1000, 680);
    ok &= save(capture(main), output, u"main-send.png"_s);

    main->ShowPage(main->page(TForm2::Page::Maintenance), TForm2::markerXOf(TForm2::Page::Maintenance));
    ok &= save(capture(main), output, u"main-maintenance.png"_s);

    if (TForm11* registration = shell->registrationWindow) {
        registration->show();
        ok &= save(capture(registration), output, u"registration.png"_s);
        registration->hide();
    } else {
        err() << u"quillo-screenshots: no registration window in this build"_s << Qt::endl;
    }

    SetProgramFolderForTesting({});
    return ok ? 0 : 1;
}
