#include "app/quillo_application.h"
#include "app/startup.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

int main(int argc, char* argv[])
{
    if (const std::optional<int> answered = AnswerWithoutWindows(argc, argv))
        return *answered;
    int exitCode = 0;
    {
        QuilloApplication app(argc, argv);
        exitCode = StartUp(app);
    }
    // Everything is saved and closed by now. A host-name lookup hanging in the system
    // resolver would still hold the process for half a minute (the toolkit waits for its
    // lookup threads at exit), so the process ends here.
    std::fflush(nullptr);
    std::_Exit(exitCode);
}
