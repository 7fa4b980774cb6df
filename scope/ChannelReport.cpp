#include "ChannelReport.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>

namespace {

// The fixed pieces of the report.
constexpr std::string_view sampleRateLabel = "Sample rate [Hz]\t";
constexpr std::string_view fullScaleLabel = "Full scale [mV]\t";
constexpr std::string_view gndLevelLabel = "GND level [counts]\t";
constexpr std::string_view dataOpening = "Data (";
constexpr std::string_view dataSeparator = ")\t\t"; // after the index
constexpr int lastSample = 20;

// "-2147483648": the longest text of a signed 32-bit number.
constexpr std::size_t longestNumber = 11;

// Everything before a line's value, prepared at compile time: a label, or a
// data line's opening, index and separator.
struct Prefix {
    static constexpr std::size_t capacity = 20;
    std::array<char, capacity> text{};
    std::size_t size = 0;

    constexpr Prefix& operator<<(std::string_view piece)
    {
        for (const char c : piece)
            text.at(size++) = c; // at(): an overlong piece does not compile
        return *this;
    }
};

constexpr Prefix labelPrefix(std::string_view label)
{
    return Prefix() << label;
}

constexpr Prefix dataPrefix(int index)
{
    const char digits[] = {char('0' + index / 10), char('0' + index % 10)};
    return Prefix() << dataOpening << std::string_view(digits + (index < 10), 2 - (index < 10)) << dataSeparator;
}

constexpr Prefix sampleRatePrefix = labelPrefix(sampleRateLabel);
constexpr Prefix fullScalePrefix = labelPrefix(fullScaleLabel);
constexpr Prefix gndLevelPrefix = labelPrefix(gndLevelLabel);
constexpr auto dataPrefixes = [] {
    std::array<Prefix, lastSample + 1> prefixes;
    for (int i = 0; i <= lastSample; ++i)
        prefixes.at(std::size_t(i)) = dataPrefix(i);
    return prefixes;
}();

// The longest line is the longest prefix and the longest number: 30
// characters, "GND level [counts]\t-2147483648".
constexpr std::size_t longestLine
    = std::max({sampleRatePrefix.size, fullScalePrefix.size, gndLevelPrefix.size, dataPrefixes.back().size})
    + longestNumber;
static_assert(longestLine == 30);
static_assert(Prefix::capacity + longestNumber >= longestLine);

// The prefix, then the number as "%d" writes it, whatever the locale; the
// string is allocated once, at its final length.
std::string line(const Prefix& prefix, std::int32_t value)
{
    char text[Prefix::capacity + longestNumber];
    char* const valueStart = std::copy_n(prefix.text.data(), prefix.size, text);
    char* const end = std::to_chars(valueStart, std::end(text), value).ptr;
    return {text, static_cast<std::size_t>(end - text)};
}

} // namespace

TReportLines FormatChannelReport(const TCaptureRecord& record)
{
    TReportLines lines;
    lines[0] = line(sampleRatePrefix, record.SampleRate);
    lines[1] = line(fullScalePrefix, record.FullScale);
    lines[2] = line(gndLevelPrefix, record.GndLevel);
    // lines[3] stays empty.
    for (std::size_t i = 0; i < dataPrefixes.size(); ++i)
        lines[4 + i] = line(dataPrefixes[i], record.Samples[i]);
    return lines;
}
