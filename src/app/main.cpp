#include "app/quillo_application.h"
#include "app/startup.h"

#include <optional>

int main(int argc, char* argv[])
{
    if (const std::optional<int> answered = AnswerWithoutWindows(argc, argv))
        return *answered;
    QuilloApplication app(argc, argv);
    EndProgram(StartUp(app));
}
