// The simulated scope: plausible values, periods, phase, the capture rhythm.
// And the stand-in library's end for C clients: after a fault inside an
// export (a record it cannot write), an uncaught exception of the program's
// own ends the program as C++ does ("terminate called after throwing ...",
// SIGABRT), not with the library's message, which the per-call handler before
// it, left in place by the fault, gave.
#include "SimulatedScope.h"
#include "FaultGuard.h"
#include "QuorvalImports.h"
#include "ScopeLink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = SimulatedScope::Clock;

constexpr int recordSlots = 5001;
constexpr int noiseCounts = 2;

struct Capture {
    std::vector<std::int32_t> slots = std::vector<std::int32_t>(recordSlots);
    std::int32_t sampleRate() const { return slots[0]; }
    std::int32_t gndLevel() const { return slots[2]; }
    std::vector<std::int32_t> samples() const { return {slots.begin() + 3, slots.end()}; }
};

Capture readAt(SimulatedScope& scope, int channel, Clock::time_point now)
{
    Capture capture;
    scope.read(channel, now, capture.slots.data());
    return capture;
}

// Distance in samples between rising crossings of the ground level, with a
// hysteresis wide enough to ignore the noise.
double meanPeriod(const Capture& capture)
{
    std::vector<int> rises;
    bool low = false;
    const std::vector<std::int32_t> samples = capture.samples();
    for (int k = 0; k < int(samples.size()); ++k) {
        const std::int32_t offset = samples[std::size_t(k)] - capture.gndLevel();
        if (offset < -20)
            low = true;
        else if (low && offset > 20) {
            rises.push_back(k);
            low = false;
        }
    }
    if (rises.size() < 2)
        return 0;
    return double(rises.back() - rises.front()) / double(rises.size() - 1);
}

class SimulatedScopeTest : public ::testing::Test {
protected:
    Clock::time_point start = Clock::time_point{} + 1h;
    SimulatedScope scope{start};
};

TEST_F(SimulatedScopeTest, SettingsAndSamplesArePlausible)
{
    for (int channel : {1, 2}) {
        for (auto at : {0ms, 7ms, 1234ms}) {
            const Capture capture = readAt(scope, channel, start + at);
            EXPECT_GT(capture.sampleRate(), 0);
            EXPECT_GT(capture.slots[1], 0) << "full scale";
            EXPECT_GE(capture.gndLevel(), 0);
            EXPECT_LE(capture.gndLevel(), 255);
            const std::vector<std::int32_t> samples = capture.samples();
            const auto [lowest, highest] = std::minmax_element(samples.begin(), samples.end());
            EXPECT_GE(*lowest, 0) << "channel " << channel;
            EXPECT_LE(*highest, 255) << "channel " << channel;
            EXPECT_GT(*highest - *lowest, 50) << "a visible waveform on channel " << channel;
        }
    }
}

TEST_F(SimulatedScopeTest, TheTwoChannelsDiffer)
{
    const Capture one = readAt(scope, 1, start + 5ms);
    const Capture two = readAt(scope, 2, start + 5ms);
    EXPECT_NE(
        std::vector(one.slots.begin(), one.slots.begin() + 3), std::vector(two.slots.begin(), two.slots.begin() + 3));
    EXPECT_NE(one.samples(), two.samples());
}

TEST_F(SimulatedScopeTest, PeriodMatchesTheFrequencyAtTheDeclaredSampleRate)
{
    // Channel 1 shows a 1 kHz sine, channel 2 a 250 Hz square wave.
    const Capture one = readAt(scope, 1, start + 3ms);
    EXPECT_NEAR(meanPeriod(one), one.sampleRate() / 1000.0, 0.5);
    const Capture two = readAt(scope, 2, start + 3ms);
    EXPECT_NEAR(meanPeriod(two), two.sampleRate() / 250.0, 0.5);
}

TEST_F(SimulatedScopeTest, PhaseMovesOnWithTime)
{
    // A quarter of a millisecond later, channel 1's trace has moved on by
    // 25 samples at 100 kHz; only the noise differs.
    const Capture earlier = readAt(scope, 1, start + 10ms);
    const Capture later = readAt(scope, 1, start + 10ms + 250us);
    ASSERT_EQ(earlier.sampleRate(), 100'000);
    const std::vector<std::int32_t> a = earlier.samples();
    const std::vector<std::int32_t> b = later.samples();
    for (std::size_t k = 0; k + 25 < a.size(); ++k)
        ASSERT_LE(std::abs(a[k + 25] - b[k]), 2 * noiseCounts) << "sample " << k;
}

TEST_F(SimulatedScopeTest, ConsecutiveReadsDifferEvenAtTheSameInstant)
{
    for (int channel : {1, 2}) {
        const Capture first = readAt(scope, channel, start + 1s);
        const Capture second = readAt(scope, channel, start + 1s);
        EXPECT_NE(first.samples(), second.samples()) << "channel " << channel;
    }
}

TEST_F(SimulatedScopeTest, SameStartAndSameReadsGiveTheSameCaptures)
{
    SimulatedScope twin{start};
    for (int channel : {1, 2, 1}) {
        const auto at = start + 42ms * channel;
        EXPECT_EQ(readAt(scope, channel, at).slots, readAt(twin, channel, at).slots);
    }
}

TEST_F(SimulatedScopeTest, DataIsReadyOnceACaptureCompletedSinceTheLastRead)
{
    EXPECT_FALSE(scope.dataReady(start));
    EXPECT_FALSE(scope.dataReady(start + 99ms));
    EXPECT_TRUE(scope.dataReady(start + 100ms));
    EXPECT_TRUE(scope.dataReady(start + 150ms)) << "asking does not use the capture up";

    readAt(scope, 1, start + 150ms);
    EXPECT_FALSE(scope.dataReady(start + 150ms));
    EXPECT_FALSE(scope.dataReady(start + 199ms));
    EXPECT_TRUE(scope.dataReady(start + 200ms));

    readAt(scope, 2, start + 450ms); // either channel's read takes the capture
    EXPECT_FALSE(scope.dataReady(start + 499ms));
    EXPECT_TRUE(scope.dataReady(start + 500ms));
}

// The built library, reached through the program's own binding.
TEST(StandInLibrary, ReadsBothChannelsThroughTheBinding)
{
    ScopeLink::ReadCh1();
    const TCaptureRecord& record = ScopeLink::CaptureRecord;
    EXPECT_EQ(record.SampleRate, 100'000);
    EXPECT_EQ(record.FullScale, 5'000);
    EXPECT_EQ(record.GndLevel, 128);
    ScopeLink::ReadCh2();
    EXPECT_EQ(record.SampleRate, 50'000);
    EXPECT_EQ(record.FullScale, 2'000);
    EXPECT_EQ(record.GndLevel, 120);
    EXPECT_TRUE(std::all_of(
        std::begin(record.Samples), std::end(record.Samples), [](std::int32_t s) { return s >= 0 && s <= 255; }));
}

// A fault inside an export abandons it mid-way; the library's way of ending
// a C client must not outlive the call: an unrelated exception of the
// program's own, uncaught later, ends the program as C++ ends it.
TEST(StandInLibraryDeathTest, AfterAFaultInsideAnExportTheProgramsOwnExceptionEndsItAsUsual)
{
    const auto faultThenThrow = [] {
        // NOLINTNEXTLINE(performance-no-int-to-ptr): an address in the unmapped first page
        auto* const unwritable = reinterpret_cast<std::int32_t*>(alignof(std::int32_t));
        try {
            ScopeLink::CallGuarded([unwritable] { ::ReadCh1(unwritable); });
        } catch (const ScopeLink::LibraryFault& fault) {
            std::fprintf(stderr, "the guard: %s\n", fault.what());
        }
        // On a thread of its own, where nothing catches it (the death test
        // catches what its statement throws).
        std::thread([] { throw std::logic_error("the program's own"); }).join();
    };
    EXPECT_EXIT(faultThenThrow(), testing::KilledBySignal(SIGABRT),
        "the guard: Access violation in the scope link library .* in module "
        "libQuorval\\.so.*\n"
        "terminate called after throwing an instance of 'std::logic_error'\n"
        "  what\\(\\):  the program's own");
}

} // namespace
