// The sigrok source against an imitated LeCroy WaveSurfer 3024z
// (instrument/WaveSurfer3024zInstrument.h) that libsigrok's own
// lecroy-xstream driver reads over raw TCP on 127.0.0.1.
// - Records of both channels at two V/div, every sample within one count of
//   the volts that the scope sends, at the 8 divisions of the driver's scale.
// - Knobs turned between reads of one open device (V/div, time base, a
//   channel switched on and off on the scope), each next read right, and no
//   channel switched on or off by the read.
// - An offset, which the driver adds to its samples where the scope
//   subtracts it: the read fails saying so, and reads again at offset 0.
// - A connection dropped as the settings are read, at the capture's start
//   and at the waveforms, and a waveform never answered: each read fails
//   within its bound, saying why, and the next read works.
// - A scope with no sweep yet, which the driver arms; a waveform in pieces.
#include "LanScopeChecks.h"
#include "SigrokReads.h"
#include "WaveSurfer3024zInstrument.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Scope = WaveSurfer3024zInstrument;

Scope::Channel Square(double low, double high, double voltsPerDivision, double offset = 0)
{
    return {true, voltsPerDivision, offset, [low, high](int k) { return k % 100 < 50 ? low : high; }};
}

Scope::Channel Sine(double amplitude, double middle, double voltsPerDivision)
{
    return {true, voltsPerDivision, 0,
        [=](int k) { return middle + amplitude * std::sin(2 * std::numbers::pi * k / 250); }};
}

// The sample rate that lecroy-xstream tells: the samples of the waveform
// (5002, two more than the screen's) over the 10 divisions of TIME_DIV?,
// truncated (lecroy_xstream_update_sample_rate() in its protocol.c): 0.04 %
// above the scope's own.
double DriversRate(const Scope& scope)
{
    return scope.SampleRate() * Scope::waveformPoints / Scope::pointsPerScreen;
}

// The record is the scope's channel as it is now: the driver's sample rate,
// FullScale of the screen's 8 divisions, and every sample within one count
// of the volts that the scope sends, none clipped; the record holds the
// first 4998 of the 5002.
void ExpectTheChannelAsItIs(const std::vector<std::int32_t>& record, const Scope& scope, int channel,
    double perDivision, const std::string& what)
{
    EXPECT_NEAR(record[0], DriversRate(scope), 1) << what;
    EXPECT_EQ(record[1], std::lround(perDivision * 8000)) << what;
    const double count = record[1] / 255.0 / 1000;
    for (std::size_t k = 0; k + 3 < recordSlots; ++k) {
        ASSERT_GT(record[3 + k], 0) << what << ", sample " << k;
        ASSERT_LT(record[3 + k], 255) << what << ", sample " << k;
        const double volts = (record[3 + k] - record[2]) * count;
        // The sample's count and GndLevel are each rounded: a count at most.
        ASSERT_LE(std::abs(volts - scope.VoltsSent(channel, int(k))), count * (1 + 1e-9)) << what << ", sample " << k;
    }
}

struct RecordCase {
    const char* what;
    Scope::Channel channel1, channel2;
    std::int32_t fullScale1, fullScale2;
};

// At 1 V and 0.2 V a division, two traces apart on the screen.
const RecordCase recordCases[] = {
    {"a 0 V / 2 V square at 1 V/div, a 3 V sine at 1 V/div", Square(0, 2, 1), Sine(3, 0, 1), 8000, 8000},
    {"a -0.3 V / 0.5 V square at 0.2 V/div, a 0.6 V sine around 0.1 V at 0.2 V/div", Square(-0.3, 0.5, 0.2),
        Sine(0.6, 0.1, 0.2), 1600, 1600},
    {"1 V/div on CH1, 0.2 V/div on CH2", Square(-1.5, 2.5, 1), Sine(0.7, -0.1, 0.2), 8000, 1600},
};

TEST(SigrokLecroyXStreamTest, BothChannelsHoldTheScopesVoltsAtItsScale)
{
    Scope scope;
    for (const RecordCase& test : recordCases) {
        scope.SetChannel(1, test.channel1);
        scope.SetChannel(2, test.channel2);
        SigrokDevice device(scope.DeviceName());
        const std::int32_t fullScales[] = {test.fullScale1, test.fullScale2};
        for (int channel = 1; channel <= 2; ++channel) {
            const std::vector<std::int32_t> record = Read(device, channel);
            EXPECT_NEAR(record[0], 500'200, 1) << test.what; // 5002 samples over 10 divisions of 1 ms
            EXPECT_EQ(record[1], fullScales[channel - 1]) << test.what;
            ExpectTheChannelAsItIs(record, scope, channel, fullScales[channel - 1] / 8000.0, test.what);
        }
    }
}

// Whether the read sent the scope a command that switches a channel on or
// off: a read takes the channels as the scope shows them.
bool SwitchedAChannel(const Scope& scope)
{
    const std::vector<std::string> commands = scope.Commands();
    return std::any_of(commands.begin(), commands.end(),
        [](const std::string& command) { return command.find(":TRACE ") != std::string::npos; });
}

struct KnobTurn {
    const char* what;
    int channel; // the one read after the turn
    std::function<void(Scope&)> turn;
    double perDivision;    // of the channel read, after the turn
    const char* refusal{}; // what the read's failure says, if it fails
};

// In this order, on one open device: each read has the settings of its
// moment, which lecroy-xstream reads only as it opens the device.
const KnobTurn knobTurns[] = {
    {"V/div up, 1 V to 2 V, a +-7 V square on the screen", 1,
        [](Scope& scope) {
            scope.SetChannel(1, Square(-7, 7, 1));
            scope.SetVoltsPerDivision(1, 2);
        },
        2},
    {"V/div down, 2 V to 0.2 V, a 0.4 V step", 1,
        [](Scope& scope) {
            scope.SetChannel(1, Square(0, 0.4, 2));
            scope.SetVoltsPerDivision(1, 0.2);
        },
        0.2},
    {"time base 1 ms to 10 ms a division", 1, [](Scope& scope) { scope.SetTimebase(0.01); }, 0.2},
    {"CH2 switched on on the scope", 2, [](Scope& scope) { scope.Show(2, true); }, 0.5},
    {"CH2 switched off again, CH1 read", 1, [](Scope& scope) { scope.Show(2, false); }, 0.2},
    {"CH1's offset turned to +0.1 V", 1, [](Scope& scope) { scope.SetOffset(1, 0.1); }, 0.2,
        "libsigrok 0.5.2's lecroy-xstream driver adds CH1's offset of 0.1 V to its samples"},
    {"CH1's offset back to 0 V", 1, [](Scope& scope) { scope.SetOffset(1, 0); }, 0.2},
};

TEST(SigrokLecroyXStreamTest, AKnobTurnedBetweenReadsCountsAtTheNextRead)
{
    Scope scope;
    scope.SetChannel(1, Square(0, 2, 1));
    Scope::Channel off = Sine(1, 0, 0.5);
    off.shown = false;
    scope.SetChannel(2, off);
    SigrokDevice device(scope.DeviceName());
    ExpectTheChannelAsItIs(Read(device, 1), scope, 1, 1, "before the knobs");
    EXPECT_EQ(ReadFailure(device, 2),
        "QUORVAL_DEVICE=" + scope.DeviceName()
            + ": its channel CH2 is switched off on the device; switch it on there to read it.");
    for (const KnobTurn& knob : knobTurns) {
        knob.turn(scope);
        if (knob.refusal) {
            const std::string failure = ReadFailure(device, knob.channel);
            EXPECT_NE(failure.find(knob.refusal), std::string::npos) << knob.what << ": " << failure;
        } else {
            ExpectTheChannelAsItIs(Read(device, knob.channel), scope, knob.channel, knob.perDivision, knob.what);
        }
        // The driver would switch the scope's channels back to what they
        // were at its scan.
        EXPECT_FALSE(SwitchedAChannel(scope)) << knob.what;
    }
    EXPECT_NE(ReadFailure(device, 2).find("switched off"), std::string::npos);
}

// lecroy-xstream adds the descriptor's VERTICAL_OFFSET to its samples
// (lecroy_waveform_2_x_to_analog() in its protocol.c), where the scope's
// template subtracts it: at an offset each sample would be twice the offset
// off. The read fails before the waveform is asked for, saying so.
TEST(SigrokLecroyXStreamTest, AnOffsetFailsTheReadSayingWhatTheDriverDoes)
{
    Scope scope;
    scope.SetChannel(1, Square(0, 2, 1));
    scope.SetChannel(2, Square(-1, 1, 0.5, -0.25));
    SigrokDevice device(scope.DeviceName());
    ExpectTheChannelAsItIs(Read(device, 1), scope, 1, 1, "CH1 at offset 0");
    scope.ClearLog();
    EXPECT_EQ(ReadFailure(device, 2),
        "QUORVAL_DEVICE=" + scope.DeviceName()
            + ": libsigrok 0.5.2's lecroy-xstream driver adds CH2's offset of -0.25 V to its samples, where the "
              "scope subtracts it, so that they would be 0.5 V off; set CH2's offset to 0 V on the scope to read it.");
    const std::vector<std::string> commands = scope.Commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "C2:WAVEFORM?"), 0);
    scope.SetOffset(2, 0);
    ExpectTheChannelAsItIs(Read(device, 2), scope, 2, 0.5, "CH2 at offset 0");
}

struct OffTheStepsCase {
    const char* what;
    std::function<void(Scope&)> turn;
    const char* driverSays; // libsigrok's words in the failure
};

// lecroy-xstream takes only the 1-2-5 steps of its tables for V/div and the
// time base (array_float_get() in its protocol.c), and fails its opening at
// any other setting: a fine-adjusted V/div fails the read with libsigrok's
// words, and the coarse step reads again.
TEST(SigrokLecroyXStreamTest, ASettingBetweenTheDriversStepsFailsTheReadWithItsWords)
{
    const OffTheStepsCase cases[] = {
        {"CH2 fine-adjusted to 0.3 V/div", [](Scope& scope) { scope.SetVoltsPerDivision(2, 0.3); },
            "Could not determine array index for vertical div scale."},
        {"a time base of 2.5 ms a division", [](Scope& scope) { scope.SetTimebase(0.0025); },
            "Could not determine array index for timbase scale."},
    };
    Scope scope;
    scope.SetChannel(1, Square(0, 2, 1));
    SigrokDevice device(scope.DeviceName());
    for (const OffTheStepsCase& test : cases) {
        ExpectTheChannelAsItIs(Read(device, 1), scope, 1, 1, std::string("before ") + test.what);
        test.turn(scope);
        const std::string failure = ReadFailure(device, 1);
        EXPECT_NE(failure.find("its settings could not be read again. libsigrok says: lecroy-xstream: "
                      + std::string(test.driverSays)),
            std::string::npos)
            << test.what << ": " << failure;
        scope.SetVoltsPerDivision(2, 0.5);
        scope.SetTimebase(0.001);
    }
    ExpectTheChannelAsItIs(Read(device, 1), scope, 1, 1, "back on the steps");
}

// The connection dropped as the settings are read again, at the capture's
// start (its first waveform), between the channels' waveforms (the time base
// that gives the sample rate) and at CH2's waveform: the read fails at once,
// saying so, and the next read works.
TEST(SigrokLecroyXStreamTest, ADroppedConnectionFailsTheReadAtOnceAndTheNextReadWorks)
{
    Scope scope;
    scope.SetChannel(1, Square(0, 2, 1));
    scope.SetChannel(2, Sine(1, 0, 0.5));
    SigrokDevice device(scope.DeviceName());
    ExpectTheChannelAsItIs(Read(device, 1), scope, 1, 1, "before the drops");
    for (const char* command : {"C2:VDIV?", "TRIG_SELECT?", "C1:WAVEFORM?", "TIME_DIV?", "C2:WAVEFORM?"}) {
        ExpectADropToFailAtOnce(scope, device, command);
        ExpectTheChannelAsItIs(Read(device, 1), scope, 1, 1, std::string("after a drop at ") + command);
    }
}

// A query never answered: the read fails at its bound, and the next read
// opens the device afresh and works.
TEST(SigrokLecroyXStreamTest, ASilenceFailsAtTheBoundAndTheNextReadWorks)
{
    Scope scope;
    scope.SetChannel(1, Square(0, 2, 1));
    SigrokDevice device(scope.DeviceName(), 1s);
    ExpectTheChannelAsItIs(Read(device, 1), scope, 1, 1, "before the silence");
    for (const char* command : {"C1:OFFSET?", "C1:WAVEFORM?"}) {
        ExpectASilenceToFailAtTheBound(scope, device, command, 1s);
        ExpectTheChannelAsItIs(Read(device, 1), scope, 1, 1, std::string("after a silence at ") + command);
    }
}

// A scope stopped with no sweep yet sends empty waveforms: the driver arms
// it for one sweep and asks again on the same line, and the read is right.
TEST(SigrokLecroyXStreamTest, AScopeWithNoSweepYetIsArmedAndRead)
{
    Scope scope;
    scope.SetChannel(1, Square(0, 2, 1));
    SigrokDevice device(scope.DeviceName());
    ExpectTheChannelAsItIs(Read(device, 1), scope, 1, 1, "a sweep taken");
    scope.ClearSweeps();
    scope.ClearLog();
    ExpectTheChannelAsItIs(Read(device, 1), scope, 1, 1, "no sweep until armed");
    const std::vector<std::string> commands = scope.Commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "ARM;WAIT;*OPC;C1:WAVEFORM?"), 1);
}

// The waveform's block in pieces of 1000 bytes, 5 ms apart: the same record.
TEST(SigrokLecroyXStreamTest, AWaveformSentInPiecesGivesTheSameRecord)
{
    Scope scope;
    scope.SetChannel(1, Square(0, 2, 1));
    SigrokDevice device(scope.DeviceName());
    const std::vector<std::int32_t> whole = Read(device, 1);
    scope.SendDataInPieces(1000);
    EXPECT_EQ(Read(device, 1), whole);
}

} // namespace
