// Token count of a recipient text of 1,000,000 eleven-digit lines (12 MB), against a
// plain memchr scan of the same bytes, the physical reference on this machine.
#include "common/text.h"

#include <benchmark/benchmark.h>

#include <QString>

#include <cstring>

namespace {

const QByteArray& recipientBytes()
{
    static const QByteArray bytes = [] {
        QByteArray text;
        text.reserve(12'000'000);
        for (int i = 0; i < 1'000'000; ++i) {
            // Each number is 13,000,000,000 + i * 7919: i = 0 gives 13000000000 and i = 999,999
            // gives 20918992081, both eleven digits, so every line is 12 bytes and the text is
            // exactly the reserved 12,000,000.
            text += QByteArray::number(13'000'000'000LL + i * 7919LL);
            text += '\n';
        }
        return text;
    }();
    return bytes;
}

const QString& recipientText()
{
    static const QString text = QString::fromLatin1(recipientBytes());
    return text;
}

void BM_CountDelimited(benchmark::State& state)
{
    const QString& text = recipientText();
    for (auto _ : state)
        benchmark::DoNotOptimize(CountDelimited(text, u','));
    // Throughput is measured against the 12,000,000 Latin-1 bytes rather than the QString's UTF-16
    // size, so all three benchmarks report comparable rates.
    state.SetBytesProcessed(state.iterations() * recipientBytes().size());
    // The token count is taken once after the loop, so it does not add to the timed iterations.
    state.counters["tokens"] = double(CountDelimited(text, u','));
}

void BM_SplitDelimited(benchmark::State& state)
{
    const QString& text = recipientText();
    for (auto _ : state)
        benchmark::DoNotOptimize(SplitDelimited(text, u','));
    state.SetBytesProcessed(state.iterations() * recipientBytes().size());
}

void BM_MemchrLines(benchmark::State& state)
{
    const QByteArray& bytes = recipientBytes();
    for (auto _ : state) {
        qsizetype lines = 0;
        const char* p = bytes.constData();
        const char* const end = p + bytes.size();
        // memchr returns null once no newline is left, ending the loop; stepping p past each hit
        // prevents the same newline from being found again, giving 1,000,000 lines.
        while ((p = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p))))) {
            ++lines;
            ++p;
        }
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

} // namespace

BENCHMARK(BM_CountDelimited)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitDelimited)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemchrLines)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
