// The program as the tests start it: the same start-up, with message boxes written to
// standard output.

#include "app/quillo_application.h"
#include "app/startup.h"

int main(int argc, char* argv[])
{
    QuilloApplication app(argc, argv);
    StartUpOptions options;
    options.printMessages = true;
    return StartUp(app, options);
}
