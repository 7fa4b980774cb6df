#include "ChannelReport.h"

#include <algorithm>
#include <charconv>
#include <string_view>

namespace {

// The longest line: "GND level [counts]\t-2147483648".
constexpr std::size_t longestLine = 30;

// A line under construction, in a buffer, so that its string is allocated
// once and at its final length. Not copyable: `end` points into `text`.
class LineBuilder {
public:
    LineBuilder() = default;
    LineBuilder(const LineBuilder&) = delete;
    LineBuilder& operator=(const LineBuilder&) = delete;

    LineBuilder& operator<<(std::string_view piece)
    {
        end = std::copy(piece.begin(), piece.end(), end);
        return *this;
    }

    // The number as "%d" writes it, whatever the locale; to_chars also
    // handles -2147483648 without overflow.
    LineBuilder& operator<<(std::int32_t number)
    {
        end = std::to_chars(end, text + longestLine, number).ptr;
        return *this;
    }

    std::string line() const { return {text, static_cast<std::size_t>(end - text)}; }

private:
    char text[longestLine]{};
    char* end = text;
};

} // namespace

TReportLines FormatChannelReport(const TCaptureRecord& record)
{
    TReportLines lines;
    lines[0] = (LineBuilder() << "Sample rate [Hz]\t" << record.SampleRate).line();
    lines[1] = (LineBuilder() << "Full scale [mV]\t" << record.FullScale).line();
    lines[2] = (LineBuilder() << "GND level [counts]\t" << record.GndLevel).line();
    // lines[3] stays empty.
    for (std::int32_t i = 0; i <= 20; ++i)
        lines[4 + static_cast<std::size_t>(i)]
            = (LineBuilder() << "Data (" << i << ")\t\t" << record.Samples[i]).line();
    return lines;
}
