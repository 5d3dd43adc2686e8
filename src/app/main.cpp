#include "app/quillo_application.h"
#include "app/startup.h"

int main(int argc, char* argv[])
{
    QuilloApplication app(argc, argv);
    return StartUp(app);
}
