// Writes <count> values into an INI file, one write each: section "s", keys <prefix>0,
// <prefix>1 ... with the number as value. Run twice at once by the INI tests.

#include "common/error.h"
#include "common/ini_file.h"

#include <QCoreApplication>
#include <QStringList>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4)
        return 2;
    const int count = args[3].toInt();
    try {
        for (int i = 0; i < count; ++i)
            WriteIniValue(args[1], QStringLiteral("s"), args[2] + QString::number(i), QString::number(i));
    } catch (const QuilloError&) {
        return 1;
    }
    return 0;
}
