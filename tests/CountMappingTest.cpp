// CountMapping, from volts to counts, against fake captures: the span, the
// offset, the ground level, clamping, NaN, short and long captures, slots
// kept; where each rule puts the window; a trace as high as the DS1000Z's
// screen, anywhere, never reaching 0 or 255 in the window that follows the
// capture; the last read's window kept while every sample lands on 1 to 254,
// moved by a sample that would clip or by new volts per division, and never
// kept for a converter centred on 0 V or the demo device's offset; a square
// drifting up and back down giving two ground levels only (103, then 3 once
// it would have clipped, and no more on the way back).
#include "CountMapping.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <vector>

namespace {

constexpr std::size_t recordSlots = 5001;
constexpr std::int32_t untouched = -7; // what a slot held before the read

// A capture whose window is centred on the offset, as on the demo device.
VoltCapture Centred(std::uint64_t sampleRate, double span, double offset, const std::vector<float>& volts)
{
    return {sampleRate, span, WindowBottom(Centring::OffsetAdded, span, 0, offset, volts), volts};
}

std::vector<std::int32_t> Written(const VoltCapture& capture)
{
    // One slot more than the record, to see that nothing is written past it.
    std::vector<std::int32_t> record(recordSlots + 1, untouched);
    WriteCapture(capture, record.data());
    return record;
}

struct CountCase {
    const char* what;
    double volts, span, offset;
    std::int32_t counts;
};

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

const CountCase countCases[] = {
    {"bottom of a 20 V span", -10, 20, 0, 0},
    {"top of a 20 V span", 10, 20, 0, 255},
    {"0 V in the middle, 127.5 rounded up", 0, 20, 0, 128},
    {"just below the middle", -0.04, 20, 0, 127},
    {"a quarter up", -5, 20, 0, 64},
    {"below the span, limited", -10.5, 20, 0, 0},
    {"above the span, limited", 25, 20, 0, 255},
    {"offset moves the span up: 0 V at its bottom", 0, 2, 1, 0},
    {"offset moves the span up: 2 V at its top", 2, 2, 1, 255},
    {"offset moves the span down: 0 V at its top", 0, 2, -1, 255},
    {"a small span in millivolts", 0.01, 0.04, 0, 191},
    {"not a number", nan, 20, 0, 0},
    {"plus infinity", infinity, 20, 0, 255},
    {"minus infinity", -infinity, 20, 0, 0},
};

TEST(CountMappingTest, VoltsBecomeCountsOfAnEightBitConverter)
{
    for (const CountCase& test : countCases) {
        const std::vector<float> volts{float(test.volts)};
        const std::vector<std::int32_t> record = Written(Centred(1000, test.span, test.offset, volts));
        EXPECT_EQ(record[3], test.counts) << test.what;
    }
}

struct SettingsCase {
    const char* what;
    std::uint64_t sampleRate;
    double span, offset;
    std::int32_t sampleRateSlot, fullScale, gndLevel;
};

const SettingsCase settingsCases[] = {
    {"the demo device at its defaults", 200'000, 20, 0, 200'000, 20'000, 128},
    {"volts per division times divisions", 1'000'000, 0.5 * 8, 0, 1'000'000, 4'000, 128},
    {"offset up: 0 V below the middle", 48'000'000, 2, 0.5, 48'000'000, 2'000, 64},
    {"offset down: 0 V above the middle", 48'000'000, 2, -0.5, 48'000'000, 2'000, 191},
    {"0 V below the span, left unlimited", 100, 2, 3, 100, 2'000, -255},
    {"span rounded to whole millivolts", 100, 0.0104, 0, 100, 10, 128},
    {"no sample rate told", 0, 20, 0, 0, 20'000, 128},
    {"the largest rate a slot holds", 2'147'483'647, 20, 0, 2'147'483'647, 20'000, 128},
};

TEST(CountMappingTest, SettingsGoToTheFirstThreeSlots)
{
    for (const SettingsCase& test : settingsCases) {
        const std::vector<float> volts{0};
        const std::vector<std::int32_t> record = Written(Centred(test.sampleRate, test.span, test.offset, volts));
        EXPECT_EQ(record[0], test.sampleRateSlot) << test.what;
        EXPECT_EQ(record[1], test.fullScale) << test.what;
        EXPECT_EQ(record[2], test.gndLevel) << test.what;
        // 0 V lands on the ground level wherever that lies within 0 to 255.
        if (test.gndLevel >= 0 && test.gndLevel <= 255) {
            EXPECT_EQ(record[3], test.gndLevel) << test.what;
        }
    }
}

struct UnfitCase {
    const char* what;
    std::uint64_t sampleRate;
    double span, bottom;
    const char* message;
};

const UnfitCase unfitCases[] = {
    {"a rate one beyond a slot", 2'147'483'648, 20, -10,
        "a sample rate of 2.14748e+09 Hz, which a record's 32-bit slot cannot hold"},
    {"a rate of 2^64 - 100, a negative rate's wrap", 18'446'744'073'709'551'516u, 20, -10,
        "a sample rate of 1.84467e+19 Hz, which a record's 32-bit slot cannot hold"},
    {"0 V far below the window", 1000, 10.2, 4e28,
        "a ground level of -1e+30 counts, which a record's 32-bit slot cannot hold"},
    {"a window of NaN", 1000, 10.2, nan, "a ground level of nan counts, which a record's 32-bit slot cannot hold"},
    {"a span of NaN", 1000, nan, 0, "a full scale of nan mV, which a record's 32-bit slot cannot hold"},
    {"an infinite span", 1000, infinity, 0, "a full scale of inf mV, which a record's 32-bit slot cannot hold"},
};

// Each fails naming the quantity, and nothing of the record is written.
TEST(CountMappingTest, AValueThatASlotCannotHoldFailsNamingIt)
{
    for (const UnfitCase& test : unfitCases) {
        const std::vector<float> volts{0};
        std::vector<std::int32_t> record(recordSlots + 1, untouched);
        try {
            WriteCapture({test.sampleRate, test.span, test.bottom, volts}, record.data());
            ADD_FAILURE() << test.what << ": written";
        } catch (const std::range_error& unfit) {
            EXPECT_STREQ(unfit.what(), test.message) << test.what;
        }
        EXPECT_EQ(std::count(record.begin(), record.end(), untouched), std::ptrdiff_t(record.size())) << test.what;
    }
}

TEST(CountMappingTest, AShortCaptureLeavesTheSlotsBeyondIt)
{
    const std::vector<float> volts{-10, 0, 10};
    const std::vector<std::int32_t> record = Written(Centred(200'000, 20, 0, volts));
    EXPECT_EQ(record[3], 0);
    EXPECT_EQ(record[4], 128);
    EXPECT_EQ(record[5], 255);
    for (std::size_t slot = 6; slot < record.size(); ++slot)
        ASSERT_EQ(record[slot], untouched) << "slot " << slot;
}

TEST(CountMappingTest, ALongCaptureFillsTheRecordAndNoMore)
{
    std::vector<float> volts(6000);
    for (std::size_t k = 0; k < volts.size(); ++k)
        volts[k] = float(k % 2 ? 10 : -10);
    const std::vector<std::int32_t> record = Written(Centred(200'000, 20, 0, volts));
    for (std::size_t slot = 3; slot < recordSlots; ++slot)
        ASSERT_EQ(record[slot], (slot - 3) % 2 ? 255 : 0) << "slot " << slot;
    EXPECT_EQ(record[recordSlots], untouched);
}

struct WindowCase {
    const char* what;
    Centring centring;
    double span, voltsPerDivision, offset;
    std::vector<float> volts;
    double bottom;
};

const WindowCase windowCases[] = {
    {"the demo device adds its offset to its signal", Centring::OffsetAdded, 20, 0, 2, {0}, -8},
    {"a converter centred on 0 V ignores the capture", Centring::Zero, 4, 0.5, 0, {3, 4}, -2},
    {"a converter with 0 V at count 128 ignores the capture", Centring::ZeroAtCount128, 2.55, 0.5, 0, {3, 4}, -1.28},
    {"a screen's window on the capture's middle", Centring::CaptureMiddle, 8, 1, 0, {1, 2.5, 4}, -1.5},
    {"the middle, 2.5 V, on a whole division at count 128", Centring::CaptureMiddleOnADivision, 10.2, 1, 0, {1, 4},
        3 - 5.12},
    {"the middle, 5.004 V, moves to 5 V", Centring::CaptureMiddleOnADivision, 2.04, 0.2, 0, {4.504f, 5.504f},
        5 - 1.024},
    {"not-a-number samples are passed over", Centring::CaptureMiddle, 8, 1, 0, {nan, 2, 4, float(infinity)}, -1},
    {"no sample: centred on 0 V", Centring::CaptureMiddle, 8, 1, 0, {}, -4},
};

TEST(CountMappingTest, TheWindowLiesWhereEachRulePutsIt)
{
    for (const WindowCase& test : windowCases)
        EXPECT_NEAR(
            WindowBottom(test.centring, test.span, test.voltsPerDivision, test.offset, test.volts), test.bottom, 1e-6)
            << test.what;
}

// A trace as high as the DS1000Z's screen (8 divisions), wherever it lies,
// fits the window of rigol-ds, which follows the capture: its samples never
// reach the counts 0 or 255.
TEST(CountMappingTest, ATraceAsHighAsTheScreenNeverClipsWhereTheCaptureSetsTheWindow)
{
    const DriverScale* rigol = ScaleOfDriver("rigol-ds");
    ASSERT_NE(rigol, nullptr);
    const double voltsPerDivision = 0.5;
    const double span = voltsPerDivision * rigol->divisions;
    for (int step = -300; step <= 300; ++step) {
        const double low = step / 100.0;
        const std::vector<float> volts{float(low), float(low + 8 * voltsPerDivision)};
        const double bottom = WindowBottom(rigol->centring, span, voltsPerDivision, 0, volts);
        for (const float sample : volts) {
            const std::int32_t count = VoltsToCounts(sample, bottom, span);
            ASSERT_GT(count, 0) << "low " << low;
            ASSERT_LT(count, 255) << "low " << low;
        }
    }
}

} // namespace

struct KeptCase {
    const char* what;
    Centring centring;
    double span, voltsPerDivision;
    std::vector<float> volts;
    KeptWindow last;
    double bottom;
};

// rigol-ds at 1 V/div: 10.2 V from count 0 to 255, 0.04 V a count.
const KeptCase keptCases[] = {
    {"the same settings, the trace inside: kept", Centring::CaptureMiddleOnADivision, 10.2, 1, {2, 4}, {10.2, 1, -2},
        -2},
    {"a sample on count 254: kept", Centring::CaptureMiddleOnADivision, 10.2, 1, {0, 8.14f}, {10.2, 1, -2}, -2},
    {"a sample that would be count 255: moved onto the middle", Centring::CaptureMiddleOnADivision, 10.2, 1, {0, 8.18f},
        {10.2, 1, -2}, 4 - 5.12},
    {"a sample that would be count 0: moved", Centring::CaptureMiddleOnADivision, 10.2, 1, {-1.99f, 0}, {10.2, 1, 0},
        -1 - 5.12},
    {"another span: moved", Centring::CaptureMiddleOnADivision, 5.1, 0.5, {1, 2}, {10.2, 1, -2}, 1.5 - 2.56},
    {"the screen's window is kept the same way", Centring::CaptureMiddle, 8, 1, {1, 2}, {8, 1, -3}, -3},
    {"a converter centred on 0 V keeps no window", Centring::Zero, 4, 0.5, {1}, {4, 0.5, -1}, -2},
    {"the demo device's offset, never a kept window", Centring::OffsetAdded, 20, 0, {0}, {20, 0, -3}, -10},
};

TEST(CountMappingTest, TheLastWindowStaysWhileTheTraceFitsIt)
{
    for (const KeptCase& test : keptCases)
        EXPECT_NEAR(
            WindowBottom(test.centring, test.span, test.voltsPerDivision, 0, test.volts, test.last), test.bottom, 1e-6)
            << test.what;
}

// A 2 V square drifting up 0.1 V a read, then back down, at 1 V/div on
// rigol-ds: the ground level stays put until a sample would clip, moves once,
// and does not follow the trace back.
TEST(CountMappingTest, TheGroundLevelMovesOnlyWhenTheTraceWouldClip)
{
    const DriverScale* rigol = ScaleOfDriver("rigol-ds");
    ASSERT_NE(rigol, nullptr);
    const double span = rigol->divisions;
    std::optional<KeptWindow> kept;
    std::vector<std::int32_t> groundLevels;
    std::vector<double> lows;
    for (int step = 0; step <= 60; ++step)
        lows.push_back(step / 10.0);
    for (int step = 59; step >= 30; --step)
        lows.push_back(step / 10.0);
    for (const double low : lows) {
        const std::vector<float> volts{float(low), float(low + 2)};
        const double bottom = WindowBottom(rigol->centring, span, 1, 0, volts, kept);
        kept = KeptWindow{span, 1, bottom};
        const std::vector<std::int32_t> record = Written({1000, span, bottom, volts});
        ASSERT_GT(std::min(record[3], record[4]), 0) << "low " << low;
        ASSERT_LT(std::max(record[3], record[4]), 255) << "low " << low;
        if (groundLevels.empty() || groundLevels.back() != record[2])
            groundLevels.push_back(record[2]);
    }
    // From the first read's window (centred on 1 V, 0 V at count 103) to one
    // centred on 5 V (0 V at count 3), once the top of the trace, at 6.1 V,
    // would have reached count 255; and there it stays, down to 3 V / 5 V.
    EXPECT_EQ(groundLevels, (std::vector<std::int32_t>{103, 3}));
}
