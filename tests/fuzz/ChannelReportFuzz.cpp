// libFuzzer target: any bytes, as the start of a capture record (the rest
// zero), must give the report that "%d" would print, line for line.
#include "ChannelReport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string printed(std::int32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    return text;
}

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static TCaptureRecord record;
    std::memset(&record, 0, sizeof record);
    std::memcpy(&record, data, std::min(size, sizeof record));

    const TReportLines lines = FormatChannelReport(record);
    check(lines[0] == "Sample rate [Hz]\t" + printed(record.SampleRate));
    check(lines[1] == "Full scale [mV]\t" + printed(record.FullScale));
    check(lines[2] == "GND level [counts]\t" + printed(record.GndLevel));
    check(lines[3].empty());
    for (int i = 0; i <= 20; ++i)
        check(lines[4 + std::size_t(i)] == "Data (" + printed(i) + ")\t\t" + printed(record.Samples[i]));
    for (const std::string& line : lines)
        check(line.size() <= 30);
    return 0;
}
