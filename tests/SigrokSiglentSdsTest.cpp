// The sigrok source against imitated Siglent scopes (instrument/SdsInstrument)
// that libsigrok's own siglent-sds driver (0.5.2) reads over raw TCP: the
// driver delivers no waveform from any series, and each read says why and
// costs no more than itself.
// - At the module's bound of 5 s, an SDS1202X-E, an SDS1202X and an
//   SDS1202DL (the driver's three paths) each opened and their settings read,
//   then every read failing at once, before the scope is armed, with the
//   driver's 7 s wait in the message.
// - Given 9 s, the driver's capture as it runs on each path: "ARM" (not on
//   the DL), 7 s of waiting, "C1:WF? ALL" (twice on the E series), 13637 of
//   the 14000 samples passed on, then packets of none without end; the read
//   fails within the bound saying so, a DS1054Z imitation reads right at once
//   in the same program, and the next read of the SDS1202X-E fails alike.
// - A connection dropped as the settings are read and at the arming, failing
//   at once, each next read failing with the driver's wait; dropped at the
//   waveform, failing as the driver asks for it; silences at the scan, the
//   settings and the memory depth, failing at the bound, each next read
//   with the driver's wait.
#include "Ds1000zInstrument.h"
#include "LanScopeChecks.h"
#include "SdsInstrument.h"
#include "SigrokReads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Series = SdsInstrument::Series;

// A bound that the driver's 7 s wait after arming fits in.
constexpr std::chrono::seconds timeForTheWait{9};

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool Sent(const SdsInstrument& scope, const std::string& command)
{
    const std::vector<std::string> commands = scope.Commands();
    return std::find(commands.begin(), commands.end(), command) != commands.end();
}

// What a read at the module's bound of 5 s says, the time left before the
// capture aside.
const std::string tooSlow = ": libsigrok 0.5.2's siglent-sds driver does not deliver a waveform in time: it asks the "
                            "scope for one only 7000 ms after arming it, longer than the ";

// A read at the bound of 5 s fails at once with the driver's wait in the
// message, the time left of the read's 5000 ms.
void ExpectTheDriversWait(SdsInstrument& scope, SigrokDevice& device)
{
    const Clock::time_point start = Clock::now();
    const std::string failure = ReadFailure(device, 1);
    EXPECT_LT(SecondsSince(start), 2.0);
    const std::string start_of_it = "QUORVAL_DEVICE=" + scope.DeviceName() + tooSlow;
    EXPECT_EQ(failure.rfind(start_of_it, 0), 0u) << failure;
    EXPECT_NE(failure.find(" ms left of the read's 5000 ms.", start_of_it.size()), std::string::npos) << failure;
}

class EachSeries : public testing::TestWithParam<Series> { };

TEST_P(EachSeries, EveryReadFailsAtOnceWithTheDriversWaitAndArmsNothing)
{
    SdsInstrument scope(GetParam());
    SigrokDevice device(scope.DeviceName());
    for (int read = 0; read < 2; ++read) {
        scope.ClearLog();
        ExpectTheDriversWait(scope, device);
        for (const char* command : {"CHDR OFF", "*IDN?", "C1:TRA?", "C2:VDIV?", "C2:OFST?", "TRSE?"})
            EXPECT_TRUE(Sent(scope, command)) << command << " at read " << read;
        EXPECT_FALSE(Sent(scope, "ARM")) << "the scope was armed at read " << read;
        EXPECT_FALSE(Sent(scope, "C1:WF? ALL")) << read;
    }
}

INSTANTIATE_TEST_SUITE_P(SigrokSiglentSdsTest, EachSeries,
    testing::Values(Series::sds1000xe, Series::sds1000x, Series::sds1000dl), [](const auto& series) {
        std::string name = SdsInstrument::ModelOf(series.param);
        std::replace(name.begin(), name.end(), '-', '_'); // a test's name takes no '-'
        return name;
    });

// Given the time, the driver runs its capture on each of its paths: it passes
// on 13637 of CH1's 14000 samples (it counts the 363 bytes that it read
// first as samples), then asks the scope for 0 bytes without end, sending a
// packet of none each time. The module says so as soon as 100 have come and
// ends the helper: the read costs itself, not the program, where a DS1054Z
// reads right at once, and the next read fails alike.
TEST(SigrokSiglentSdsTest, GivenTheTimeTheDriverGetsStuckAndCostsOneReadNotTheProgram)
{
    struct Case {
        Series series;
        const char* armedBy; // the first command of the capture
        int waveformQueries; // the E series' path asks twice
    };
    const Case cases[] = {{Series::sds1000xe, "ARM", 2}, {Series::sds1000x, "ARM", 1}, {Series::sds1000dl, ":INR?", 1}};
    for (const Case& test : cases) {
        const Series series = test.series;
        SdsInstrument scope(series);
        SigrokDevice device(scope.DeviceName(), timeForTheWait);
        const std::string stuck = "QUORVAL_DEVICE=" + scope.DeviceName()
            + ": libsigrok 0.5.2's siglent-sds driver did not deliver the waveform: it passed on 13637 samples of "
              "CH1, then only packets of none, without ending the frame.";
        for (int read = 0; read < (series == Series::sds1000xe ? 2 : 1); ++read) {
            scope.ClearLog();
            const Clock::time_point start = Clock::now();
            EXPECT_EQ(ReadFailure(device, 1), stuck);
            EXPECT_GE(SecondsSince(start), 7.0) << scope.DeviceName();
            EXPECT_LT(SecondsSince(start), 8.5) << scope.DeviceName();
            const std::vector<std::string> commands = scope.Commands();
            const auto armed = std::find(commands.begin(), commands.end(), test.armedBy);
            ASSERT_NE(armed, commands.end()) << scope.DeviceName();
            EXPECT_EQ(std::count(armed, commands.end(), "C1:WF? ALL"), test.waveformQueries) << scope.DeviceName();

            Ds1000zInstrument rigol;
            rigol.SetChannel(1, {true, 1, 0, [](int) { return 1.0; }});
            SigrokDevice other(rigol.DeviceName());
            EXPECT_EQ(Read(other, 1)[3], 128) << "a flat 1 V, which lands on its division's count";
        }
    }
}

// The scope closes the connection when `command` arrives as the device is
// opened, where the driver fails on the empty answer and sends nothing more:
// the opening fails at once, saying so.
void ExpectADropAtTheOpeningToFailAtOnce(SdsInstrument& scope, SigrokDevice& device, const std::string& command)
{
    scope.CloseAt(command);
    const Clock::time_point start = Clock::now();
    const std::string failure = ReadFailure(device, 1);
    EXPECT_LT(SecondsSince(start), 1.5) << command;
    const std::string name = scope.DeviceName();
    EXPECT_EQ(failure.rfind("The oscilloscope at " + name.substr(name.find('=') + 1) + " for QUORVAL_DEVICE=" + name
                      + " closed the connection while it was being opened.",
                  0),
        0u)
        << command << ": " << failure;
    scope.ClearFaults();
}

// Dropped as the settings are read (the device is opened afresh at every
// read, since none completes) or at the arming, the connection fails the read
// at once, saying so; at the waveform, as soon as the driver asks for it, 7 s
// after the arming. Each next read fails with the driver's wait; after a
// failed opening, once it is tried again 3 s later.
TEST(SigrokSiglentSdsTest, ADropFailsAtOnceAndTheNextReadFailsAsTheDriverDoes)
{
    SdsInstrument scope;
    {
        SigrokDevice device(scope.DeviceName());
        for (const char* command : {"C1:VDIV?", "C2:OFST?", ":TDIV?"}) {
            ExpectADropToFailAtOnce(scope, device, command);
            ExpectTheDriversWait(scope, device);
        }
    }
    for (const char* command : {"C1:TRA?", "TRSE?"}) {
        SigrokDevice device(scope.DeviceName());
        ExpectADropAtTheOpeningToFailAtOnce(scope, device, command);
        std::this_thread::sleep_for(3100ms);
        ExpectTheDriversWait(scope, device);
    }

    SigrokDevice givenTheTime(scope.DeviceName(), timeForTheWait);
    ExpectADropToFailAtOnce(scope, givenTheTime, "ARM");
    scope.CloseAt("C1:WF? ALL");
    const Clock::time_point start = Clock::now();
    const std::string failure = ReadFailure(givenTheTime, 1);
    EXPECT_EQ(failure.rfind("QUORVAL_DEVICE=" + scope.DeviceName() + ": the device closed the connection", 0), 0u)
        << failure;
    EXPECT_GE(SecondsSince(start), 7.0);
    EXPECT_LT(SecondsSince(start), 8.5);
}

TEST(SigrokSiglentSdsTest, ASilenceFailsAtTheBoundAndTheNextReadFailsAsTheDriverDoes)
{
    SdsInstrument scope;
    SigrokDevice device(scope.DeviceName(), 1s);
    for (const char* command : {"*IDN?", "C2:OFST?", "TRSE?"}) {
        ExpectASilenceToFailAtTheBound(scope, device, command, 1s);
        const std::string failure = ReadFailure(device, 1);
        EXPECT_EQ(failure.rfind("QUORVAL_DEVICE=" + scope.DeviceName() + tooSlow, 0), 0u) << failure;
    }
}

} // namespace
