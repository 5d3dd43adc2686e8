// One SendSMS call with a batch of 5000 twelve-digit numbers against the stand-in gateway
// on loopback, and the XML work inside it: the client builds the request and reads the
// answer, the stand-in reads the request and writes the answer.

#include "gateway/soap_client.h"
#include "gateway/soap_envelope.h"
#include "gateway_sim.h"
#include "sim_soap.h"

#include <QStringList>

#include <benchmark/benchmark.h>

using namespace Qt::StringLiterals;

namespace {
const QString kNs = u"http://tempuri.org/"_s;
const QString kText = u"【演示】尊敬的客户，您好！本周六全场八折，详情请回复咨询。"_s;

QString Callee()
{
    QStringList numbers;
    numbers.reserve(5000);
    for (int i = 0; i < 5000; ++i)
        numbers.append(u"86139%1"_s.arg(i * 7919 % 10000000, 7, 10, QChar(u'0')));
    return numbers.join(u',');
}

QByteArray Request(const QString& callee)
{
    // The envelope carries the same fields SendSMS is called with; it feeds the request-parsing
    // benchmark and sizes the bytes reported for the round trip.
    return BuildSoapRequest(
        kNs, u"SendSMS",
        {{u"uc", u"bench"}, {u"pwd", u"pw"}, {u"callee", callee}, {u"cont", kText}, {u"msgid", u"0"}, {u"otime", u""}});
}

void BM_SendSmsRoundTrip(benchmark::State& state)
{
    GatewaySim::Options options;
    options.replyEvery = 0;
    options.recordRequests = false;
    GatewaySim sim(options);
    // Without a listening server, no call can complete, so the benchmark is skipped instead of
    // timing failures.
    if (!sim.listen()) {
        state.SkipWithError("stand-in gateway does not listen");
        return;
    }
    sim.setAccount(u"bench"_s, u"pw"_s, std::numeric_limits<qint64>::max() / 2);
    // The sim's configuration is installed before the client is created and used, and the
    // credentials registered just above match those sent on every call.
    InstallConfig::setCurrent(sim.installConfig());
    const QString callee = Callee();
    ZEPH_WebserviceSoap client;
    for (auto _ : state) {
        const SendSmsResult result = client.SendSMS(u"bench"_s, u"pw"_s, callee, kText, u"0"_s, QString());
        if (result.isRejection()) {
            state.SkipWithError("batch rejected");
            break;
        }
    }
    // Only the request size is counted, computed once after the timed loop; the answer's bytes are
    // not included.
    state.SetBytesProcessed(state.iterations() * Request(callee).size());
}
// Real time is used because the round trip mostly waits on the loopback socket instead of using
// this thread's CPU.
BENCHMARK(BM_SendSmsRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ClientBuildRequest(benchmark::State& state)
{
    const QString callee = Callee();
    for (auto _ : state)
        benchmark::DoNotOptimize(Request(callee));
}
BENCHMARK(BM_ClientBuildRequest)->Unit(benchmark::kMicrosecond);

void BM_ClientReadAnswer(benchmark::State& state)
{
    // The answer is built once outside the loop, so only the client's parsing is timed.
    const QByteArray answer = SimSoapResponse(kNs, u"SendSMS"_s, u"202405010900000001"_s);
    for (auto _ : state)
        benchmark::DoNotOptimize(ReadSoapResult(u"SendSMS", answer));
}
BENCHMARK(BM_ClientReadAnswer)->Unit(benchmark::kMicrosecond);

void BM_StandInReadRequest(benchmark::State& state)
{
    const QByteArray request = Request(Callee());
    for (auto _ : state) {
        // A fresh call and fault are used on each iteration, so every parse starts from empty
        // outputs.
        SimSoapCall call;
        QString fault;
        benchmark::DoNotOptimize(ReadSimSoapCall(request, kNs, &call, &fault));
    }
}
BENCHMARK(BM_StandInReadRequest)->Unit(benchmark::kMicrosecond);

void BM_StandInWriteAnswer(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(SimSoapResponse(kNs, u"SendSMS"_s, u"202405010900000001"_s));
}
BENCHMARK(BM_StandInWriteAnswer)->Unit(benchmark::kMicrosecond);
} // namespace
