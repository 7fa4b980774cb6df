#include "ChannelReport.h"

#include <charconv>

namespace {

// Appends `value` as "%d" writes it, whatever the locale. to_chars handles
// -2147483648 without overflow.
void appendNumber(std::string& line, std::int32_t value)
{
    char digits[11]; // "-2147483648" is the longest
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    line.append(digits, end);
}

std::string labelled(const char* label, std::int32_t value)
{
    std::string line = label;
    appendNumber(line, value);
    return line;
}

} // namespace

TReportLines FormatChannelReport(const TCaptureRecord& record)
{
    TReportLines lines;
    lines[0] = labelled("Sample rate [Hz]\t", record.SampleRate);
    lines[1] = labelled("Full scale [mV]\t", record.FullScale);
    lines[2] = labelled("GND level [counts]\t", record.GndLevel);
    // lines[3] stays empty.
    for (std::int32_t i = 0; i <= 20; ++i) {
        std::string& line = lines[4 + static_cast<std::size_t>(i)];
        line = "Data (";
        appendNumber(line, i);
        line += ")\t\t";
        appendNumber(line, record.Samples[i]);
    }
    return lines;
}
