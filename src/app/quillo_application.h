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

// Chinese for the program and the toolkit's own texts (dialogs, standard buttons, the command
// line's help), for the windows and the commands alike.
void UseChineseTexts(QCoreApplication& app);
