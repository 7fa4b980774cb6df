#include "ChannelReport.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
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

// Writes the prefix, then the number as "%d" writes it, whatever the locale,
// into `line`, which is allocated once, at its final length. The prefix is
// copied whole, a fixed size the compiler copies in a few moves.
void writeLine(std::string& line, const Prefix& prefix, std::int32_t value)
{
    char text[Prefix::capacity + longestNumber];
    std::memcpy(text, prefix.text.data(), Prefix::capacity);
    char* const end = std::to_chars(text + prefix.size, std::end(text), value).ptr;
    line.assign(text, static_cast<std::size_t>(end - text));
}

} // namespace

TReportLines FormatChannelReport(const TCaptureRecord& record)
{
    TReportLines lines;
    writeLine(lines[0], sampleRatePrefix, record.SampleRate);
    writeLine(lines[1], fullScalePrefix, record.FullScale);
    writeLine(lines[2], gndLevelPrefix, record.GndLevel);
    // lines[3] stays empty.
    for (std::size_t i = 0; i < dataPrefixes.size(); ++i)
        writeLine(lines[4 + i], dataPrefixes[i], record.Samples[i]);
    return lines;
}
