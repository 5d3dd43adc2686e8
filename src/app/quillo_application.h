#pragma once

#include <QApplication>

// The program's application object: the Chinese font and the icon for every window,
// and the general error report. A failure that an action does not handle itself ends
// that action only: its text is shown in an error box and the program goes on.
class QuilloApplication : public QApplication
{
    Q_OBJECT

public:
    QuilloApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};
