// The program as main.cpp runs it, for the test of its end: the log-in starts at once, and a
// line on standard input closes the log-in window (the test sends it once the log-in waits
// for the gateway).

#include "app/quillo_application.h"
#include "app/startup.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

using namespace Qt::StringLiterals;

int main(int argc, char* argv[])
{
    QuilloApplication app(argc, argv);
    QPointer<QWidget> login;
    QTimer::singleShot(0, &app, [&login] {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->objectName() == u"TForm1"_s)
                login = window;
        }
        login->findChild<QLineEdit*>(u"uid"_s)->setText(u"demo"_s);
        login->findChild<QLineEdit*>(u"pwd"_s)->setText(u"demo123"_s);
        login->findChild<QPushButton*>(u"LbSpeedButton2"_s)->click();
    });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&login, &input] {
        input.setEnabled(false);
        std::fputs("closing\n", stdout);
        std::fflush(stdout);
        if (login)
            login->close();
    });
    StartUpOptions options;
    options.printMessages = true;
    EndProgram(StartUp(app, options));
}
