// FormatChannelReport against the same 25 lines built with snprintf("%d"),
// and against a copy of the 25 lines.
#include "ChannelReport.h"
#include "ReferenceReport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <random>

namespace {

std::unique_ptr<TCaptureRecord> randomRecord()
{
    auto record = std::make_unique<TCaptureRecord>();
    std::mt19937 random(7);
    std::uniform_int_distribution<std::int32_t> value(-100000, 100000);
    record->SampleRate = 100000;
    record->FullScale = 5000;
    record->GndLevel = 128;
    std::generate(std::begin(record->Samples), std::end(record->Samples), [&] { return value(random); });
    return record;
}

void FormatChannelReport(benchmark::State& state)
{
    const auto record = randomRecord();
    for ([[maybe_unused]] auto _ : state)
        benchmark::DoNotOptimize(FormatChannelReport(*record));
}
BENCHMARK(FormatChannelReport);

void SnprintfReport(benchmark::State& state)
{
    const auto record = randomRecord();
    for ([[maybe_unused]] auto _ : state)
        benchmark::DoNotOptimize(SnprintfReport(*record));
}
BENCHMARK(SnprintfReport);

// What the result type costs by itself: the same 25 strings, copied from a
// report made beforehand. Lines longer than 15 characters each take an
// allocation, which no way of formatting avoids.
void CopyOfTheLines(benchmark::State& state)
{
    const TReportLines report = FormatChannelReport(*randomRecord());
    for ([[maybe_unused]] auto _ : state)
        benchmark::DoNotOptimize(TReportLines(report));
}
BENCHMARK(CopyOfTheLines);

} // namespace

BENCHMARK_MAIN();
