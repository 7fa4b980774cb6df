// libFuzzer target: any bytes, as the start of a capture record (the rest
// zero), must give the report that "%d" would print, line for line.
#include "ChannelReport.h"
#include "ReferenceReport.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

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
    check(lines == SnprintfReport(record));
    for (const std::string& line : lines)
        check(line.size() <= 30);
    return 0;
}
