/*
 * Chooses how the program runs from its arguments: the send and copy-to-team commands each run
 * under a core application with no windows, AnswerWithoutWindows may answer and return at once,
 * and the full application starts last.
 */
#include "app/copy_to_team_command.h"
#include "app/quillo_application.h"
#include "app/send_command.h"
#include "app/startup.h"
#include "store/wal_index_fault.h"

#include <QCoreApplication>

#include <optional>

int main(int argc, char* argv[])
{
    // Installed before any branch, so every run mode has it.
    InstallWalIndexFaultHandler();
    // `quillo send` needs no display: no windows, no toolkit beyond the core.
    if (IsSendCommand(argc, argv)) {
        QCoreApplication app(argc, argv);
        UseChineseTexts(app);
        EndProgram(RunSendCommand(QCoreApplication::arguments()));
    }
    if (IsCopyToTeamCommand(argc, argv)) {
        QCoreApplication app(argc, argv);
        UseChineseTexts(app);
        EndProgram(RunCopyToTeamCommand(QCoreApplication::arguments()));
    }
    if (const std::optional<int> answered = AnswerWithoutWindows(argc, argv))
        return *answered;
    QuilloApplication app(argc, argv);
    EndProgram(StartUp(app));
}
