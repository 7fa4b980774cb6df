// The channel report (FormatChannelReport) against exact lines, and against
// snprintf("%d") (ReferenceReport.h) for many random records.
#include "ChannelReport.h"
#include "ReferenceReport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <utility>
#include <vector>

namespace {

constexpr std::int32_t int32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t int32Max = std::numeric_limits<std::int32_t>::max();

using Slots = std::vector<std::pair<int, std::int32_t>>; // slot, value

// Records are 20 kB, so they live on the heap; value-initialised to zero.
std::unique_ptr<TCaptureRecord> recordWith(const Slots& slots)
{
    auto record = std::make_unique<TCaptureRecord>();
    for (const auto& [slot, value] : slots)
        std::memcpy(reinterpret_cast<char*>(record.get()) + sizeof value * std::size_t(slot), &value, sizeof value);
    return record;
}

TEST(FormatChannelReport, AllZeroRecordGivesTheStartReport)
{
    const TReportLines expected = {
        "Sample rate [Hz]\t0",
        "Full scale [mV]\t0",
        "GND level [counts]\t0",
        "",
        "Data (0)\t\t0",
        "Data (1)\t\t0",
        "Data (2)\t\t0",
        "Data (3)\t\t0",
        "Data (4)\t\t0",
        "Data (5)\t\t0",
        "Data (6)\t\t0",
        "Data (7)\t\t0",
        "Data (8)\t\t0",
        "Data (9)\t\t0",
        "Data (10)\t\t0",
        "Data (11)\t\t0",
        "Data (12)\t\t0",
        "Data (13)\t\t0",
        "Data (14)\t\t0",
        "Data (15)\t\t0",
        "Data (16)\t\t0",
        "Data (17)\t\t0",
        "Data (18)\t\t0",
        "Data (19)\t\t0",
        "Data (20)\t\t0",
    };
    const TReportLines lines = FormatChannelReport(*recordWith({}));
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(lines[i], expected[i]) << "line " << i + 1;
}

struct ReportCase {
    const char* name; // cppcheck-suppress unusedStructMember ; names the test case
    Slots slots;
    std::vector<std::pair<int, std::string>> lines; // line number from 1, text
};

class FormatChannelReportCases : public ::testing::TestWithParam<ReportCase> { };

TEST_P(FormatChannelReportCases, GivesTheExpectedLines)
{
    const ReportCase& c = GetParam();
    const TReportLines lines = FormatChannelReport(*recordWith(c.slots));
    EXPECT_EQ(lines[3], "");
    for (const auto& [number, text] : c.lines)
        EXPECT_EQ(lines[static_cast<std::size_t>(number - 1)], text) << "line " << number;
}

Slots eachSlotHoldsItsIndex()
{
    Slots slots;
    for (int k = 0; k < 5001; ++k)
        slots.emplace_back(k, k);
    return slots;
}

// Slots 24 to 5000 full of values that would show if the report read them.
Slots beyondTheReport()
{
    Slots slots;
    for (int k = 24; k < 5001; ++k)
        slots.emplace_back(k, int32Min + k);
    return slots;
}

// One expected line a row.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Records, FormatChannelReportCases,
    ::testing::Values(
        ReportCase{"SlotKHoldsK", eachSlotHoldsItsIndex(),
                   {{1, "Sample rate [Hz]\t0"},
                    {2, "Full scale [mV]\t1"},
                    {3, "GND level [counts]\t2"},
                    {5, "Data (0)\t\t3"},
                    {14, "Data (9)\t\t12"},
                    {15, "Data (10)\t\t13"},
                    {25, "Data (20)\t\t23"}}},
        ReportCase{"NegativesKeepTheirSign", {{0, -1}, {1, -250}, {2, -5}, {3, -128}, {23, -7}},
                   {{1, "Sample rate [Hz]\t-1"},
                    {2, "Full scale [mV]\t-250"},
                    {3, "GND level [counts]\t-5"},
                    {5, "Data (0)\t\t-128"},
                    {25, "Data (20)\t\t-7"}}},
        ReportCase{"BothExtremes", {{0, int32Max}, {1, int32Min}, {2, int32Min}, {3, int32Max}, {23, int32Min}},
                   {{1, "Sample rate [Hz]\t2147483647"},
                    {2, "Full scale [mV]\t-2147483648"},
                    {3, "GND level [counts]\t-2147483648"},
                    {5, "Data (0)\t\t2147483647"},
                    {25, "Data (20)\t\t-2147483648"}}},
        ReportCase{"IndexIsNotWidened", {},
                   {{5, "Data (0)\t\t0"}, {14, "Data (9)\t\t0"}, {15, "Data (10)\t\t0"}, {25, "Data (20)\t\t0"}}},
        ReportCase{"SlotsBeyond23NeverShow", beyondTheReport(),
                   {{1, "Sample rate [Hz]\t0"}, {3, "GND level [counts]\t0"}, {24, "Data (19)\t\t0"}, {25, "Data (20)\t\t0"}}}),
    [](const ::testing::TestParamInfo<ReportCase>& info) { return std::string(info.param.name); });
// clang-format on

TEST(FormatChannelReport, LongestLineIs30Characters)
{
    const TReportLines lines = FormatChannelReport(*recordWith({{2, int32Min}}));
    EXPECT_EQ(lines[2].size(), 30u);
}

TEST(FormatChannelReport, EveryNumberIsWhatPercentDPrints)
{
    std::mt19937 random(12345);
    std::uniform_int_distribution<std::int32_t> anyValue(int32Min, int32Max);
    std::uniform_int_distribution<std::int32_t> smallValue(-1000, 1000);
    auto record = std::make_unique<TCaptureRecord>();
    for (int round = 0; round < 2000; ++round) {
        std::int32_t slots[24];
        std::generate(
            std::begin(slots), std::end(slots), [&] { return round % 2 ? anyValue(random) : smallValue(random); });
        std::memcpy(record.get(), slots, sizeof slots);

        ASSERT_EQ(FormatChannelReport(*record), SnprintfReport(*record));
    }
}

} // namespace
