// FormatChannelReport against the same 25 lines built with snprintf("%d").
#include "ChannelReport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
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

std::string printed(const char* format, std::int32_t value)
{
    char text[32];
    const int length = std::snprintf(text, sizeof text, format, value);
    return {text, std::size_t(length)};
}

TReportLines snprintfReport(const TCaptureRecord& record)
{
    TReportLines lines;
    lines[0] = printed("Sample rate [Hz]\t%d", record.SampleRate);
    lines[1] = printed("Full scale [mV]\t%d", record.FullScale);
    lines[2] = printed("GND level [counts]\t%d", record.GndLevel);
    for (int i = 0; i <= 20; ++i) {
        char text[48];
        const int length = std::snprintf(text, sizeof text, "Data (%d)\t\t%d", i, record.Samples[i]);
        lines[4 + std::size_t(i)].assign(text, std::size_t(length));
    }
    return lines;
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
        benchmark::DoNotOptimize(snprintfReport(*record));
}
BENCHMARK(SnprintfReport);

} // namespace

BENCHMARK_MAIN();
