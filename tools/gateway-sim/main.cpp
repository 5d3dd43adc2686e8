// gateway-sim: the stand-in gateway as a program of its own, for the demo and manual tests.

#include "gateway_sim.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

using namespace Qt::StringLiterals;

int main(int argc, char* argv[])
{
    // The application object must exist before parser.process reads the arguments and before exec
    // runs the event loop that serves connections.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(u"gateway-sim"_s);
    QCoreApplication::setApplicationVersion(QStringLiteral(QUILLO_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(u"Stand-in SMS gateway on 127.0.0.1 (SOAP service and HTTP pages)."_s);
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption portOption(u"port"_s, u"TCP port to listen on (default 18080, 0 = any free port)."_s,
                                        u"port"_s, u"18080"_s);
    const QCommandLineOption stateOption(u"state"_s, u"JSON state file; created with the demo account if missing."_s,
                                         u"file"_s, u"gateway-sim-state.json"_s);
    const QCommandLineOption delayOption(u"reply-delay"_s,
                                         u"Seconds after an accepted message before recipients reply (default 5)."_s,
                                         u"seconds"_s, u"5"_s);
    const QCommandLineOption namespaceOption(u"namespace"_s, u"Service namespace (default http://tempuri.org/)."_s,
                                             u"uri"_s, InstallConfig::defaults().serviceNamespace);
    const QCommandLineOption otimeOption(u"otime-format"_s,
                                         u"Form of SendSMS's scheduled time (default yyyy-MM-dd HH:mm:ss)."_s,
                                         u"format"_s, InstallConfig::defaults().otimeFormat);
    parser.addOptions({portOption, stateOption, delayOption, namespaceOption, otimeOption});
    parser.process(app);

    bool portOk = false;
    // toUInt fails on negatives and non-numbers, which sets portOk false; the range check then
    // keeps the later cast to quint16 from wrapping.
    const uint port = parser.value(portOption).toUInt(&portOk);
    bool delayOk = false;
    const double delaySeconds = parser.value(delayOption).toDouble(&delayOk);
    // Example: "--reply-delay -1" parses as a number but fails the sign test. Bad arguments exit
    // with 2, and a failed listen exits with 1.
    if (!portOk || port > 65535 || !delayOk || delaySeconds < 0) {
        std::fprintf(stderr, "gateway-sim: --port takes 0-65535 and --reply-delay a number of seconds\n");
        return 2;
    }

    GatewaySim::Options options;
    options.statePath = parser.value(stateOption);
    options.serviceNamespace = parser.value(namespaceOption);
    options.otimeFormat = parser.value(otimeOption);
    // Seconds become rounded milliseconds: 2.5 gives 2500 ms, and 0.0004 gives 0.
    options.replyDelay = std::chrono::milliseconds(qRound64(delaySeconds * 1000));
    GatewaySim sim(options);
    if (!sim.listen(static_cast<quint16>(port))) {
        std::fprintf(stderr, "gateway-sim: %s\n", qPrintable(sim.errorString()));
        return 1;
    }
    std::printf("gateway-sim listening on %s (state %s)\n", qPrintable(sim.baseUrl()), qPrintable(options.statePath));
    // The line is flushed at once because stdout may be buffered when it is a pipe, and exec does
    // not return while serving.
    std::fflush(stdout);
    return app.exec();
}
