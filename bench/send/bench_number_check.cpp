// The send page's number check on 1,000,000 numbers (one a line, one in ten a repeat, a
// mix of mobile blocks, fixed lines and invalid numbers), against the phone number
// library's own loop over the same numbers: Parse and GetNumberType, nothing else.
#include "send/cost_preview.h"
#include "send/number_check.h"
#include "send/recipient_list.h"

#include <benchmark/benchmark.h>

#include <QRandomGenerator>
#include <QStringList>

#include <phonenumbers/phonenumberutil.h>

#include <string>
#include <vector>

using namespace Qt::StringLiterals;
using i18n::phonenumbers::PhoneNumber;
using i18n::phonenumbers::PhoneNumberUtil;

namespace {

constexpr int kNumbers = 1'000'000;

const QStringList& numbers()
{
    static const QStringList list = [] {
        QRandomGenerator random(20261217);
        const QString prefixes[] = {u"138"_s, u"139"_s, u"150"_s, u"186"_s, u"177"_s,
                                    u"199"_s, u"010"_s, u"021"_s, u"123"_s, u"110"_s};
        QStringList out;
        out.reserve(kNumbers);
        for (int i = 0; i < kNumbers; ++i) {
            if (i % 10 == 9) {
                out.append(out.at(int(random.bounded(i))));
                continue;
            }
            out.append(prefixes[random.bounded(10)] + u"%1"_s.arg(random.bounded(100000000), 8, 10, QChar(u'0')));
        }
        return out;
    }();
    return list;
}

void BM_NumberCheck(benchmark::State& state)
{
    const QString text = numbers().join(u"\r\n"_s);
    const NumberCheck check(u"CN"_s);
    NumberCheckReport report;
    for (auto _ : state) {
        NumberCheckResult result;
        check.Run(text, {}, result, {}, int(state.range(0)));
        report = result.report();
    }
    state.counters["mobile"] = double(report.mobile);
    state.counters["invalid"] = double(report.invalid);
    state.counters["duplicates"] = double(report.duplicates);
}
BENCHMARK(BM_NumberCheck)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_LibraryLoop(benchmark::State& state)
{
    std::vector<std::string> raw;
    raw.reserve(kNumbers);
    for (const QString& number : numbers())
        raw.push_back(number.toStdString());
    const PhoneNumberUtil& util = *PhoneNumberUtil::GetInstance();
    long mobile = 0;
    for (auto _ : state) {
        mobile = 0;
        for (const std::string& number : raw) {
            PhoneNumber parsed;
            if (util.Parse(number, "CN", &parsed) == PhoneNumberUtil::NO_PARSING_ERROR &&
                util.GetNumberType(parsed) == PhoneNumberUtil::MOBILE)
                ++mobile;
        }
    }
    state.counters["mobile"] = double(mobile);
}
BENCHMARK(BM_LibraryLoop)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The send page's cost preview on the same list: what it recounts once edits pause.
void BM_CostPreviewCount(benchmark::State& state)
{
    RecipientList list;
    list.SetText(numbers().join(u"\r\n"_s));
    qint64 deliverable = 0;
    for (auto _ : state)
        deliverable = CountDeliverable(list.Text(), list.Count()).numbers;
    state.counters["deliverable"] = double(deliverable);
}
BENCHMARK(BM_CostPreviewCount)->Unit(benchmark::kMillisecond);

} // namespace
