// The sigrok source against an imitated Hameg HMO2024 (instrument/
// Hmo2024Instrument: raw TCP on 127.0.0.1, an ephemeral port) that
// libsigrok 0.5.2's own hameg-hmo driver reads, through SigrokDevice with
// "hameg-hmo:conn=tcp-raw/127.0.0.1/PORT":
// - both channels' records at two volts per division and with an offset:
//   SampleRate, FullScale (the screen's 8 divisions), GndLevel and every
//   sample within one count of the volts sent;
// - knobs turned between reads of one open device (V/div up and down, the
//   time base, CH2 switched on and off, the offset moving a trace), each next
//   record right: the driver reads the settings only as it opens, and the
//   module opens it again before every read (DeviceName.cpp); a slow time
//   base read at once, since the driver waits for no trigger;
// - a connection dropped as the settings are read, at the capture's start
//   and at the second channel's waveform, and a waveform never answered,
//   each failing with the module's words, the next read right.
#include "Hmo2024Instrument.h"
#include "LanScopeChecks.h"
#include "SigrokReads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The driver's query for a channel's waveform, one line of three commands.
std::string WaveformQuery(int channel)
{
    return ":FORM:BORD LSBF;:FORM REAL,32;:CHAN" + std::to_string(channel) + ":DATA?";
}

Hmo2024Instrument::Channel Square(double low, double high, double voltsPerDivision, double offset)
{
    return {true, voltsPerDivision, offset, [low, high](int k) { return k % 100 < 50 ? low : high; }};
}

// The volts of a record's sample: the count against GndLevel, in FullScale's
// millivolts over 255 counts.
double VoltsAt(const std::vector<std::int32_t>& record, std::size_t k)
{
    return (record[3 + k] - record[2]) * record[1] / 255.0 / 1000;
}

// The record is the channel as the scope sends it now: its sample rate, the
// screen's 8 divisions of its volts per division as FullScale, `gndLevel`,
// and every sample the volts sent within one count, none clipped; the slots
// beyond the waveform untouched.
void ExpectTheChannel(const std::vector<std::int32_t>& record, double sampleRate,
    const Hmo2024Instrument::Channel& channel, std::int32_t gndLevel, const std::string& what)
{
    EXPECT_EQ(record[0], std::lround(sampleRate)) << what;
    EXPECT_EQ(record[1], std::lround(channel.voltsPerDivision * 8000)) << what;
    EXPECT_EQ(record[2], gndLevel) << what;
    const double count = record[1] / 255.0 / 1000;
    for (std::size_t k = 0; k < Hmo2024Instrument::waveformSamples; ++k) {
        ASSERT_GE(record[3 + k], 0) << what << ", sample " << k;
        ASSERT_LE(record[3 + k], 255) << what << ", sample " << k;
        ASSERT_NEAR(VoltsAt(record, k), channel.signal(int(k)), count) << what << ", sample " << k;
    }
    for (std::size_t slot = 3 + Hmo2024Instrument::waveformSamples; slot < recordSlots; ++slot)
        ASSERT_EQ(record[slot], untouched) << what << ", slot " << slot;
}

struct RecordCase {
    const char* what;
    Hmo2024Instrument::Channel channel;
    // The window's 8 divisions lie centred on the middle of the trace, since
    // the driver tells no offset: 0 V lies at count 255 * (4 divisions -
    // the middle) / 8 divisions.
    std::int32_t gndLevel;
};

const RecordCase recordCases[] = {
    {"0 V / 2 V at 1 V/div", Square(0, 2, 1, 0), 96},                                          // 95.625
    {"-1 V / 1 V at 0.5 V/div, offset +0.5 V", Square(-1, 1, 0.5, 0.5), 128},                  // 127.5
    {"4.5 V / 5.5 V at 0.2 V/div, offset -5 V (mid-screen)", Square(4.5, 5.5, 0.2, -5), -669}, // -669.375
};

TEST(SigrokHamegHmoTest, BothChannelsHoldTheVoltsSentAtTheirScale)
{
    Hmo2024Instrument scope;
    for (const RecordCase& test : recordCases) {
        scope.SetChannel(1, test.channel);
        scope.SetChannel(2, test.channel);
        SigrokDevice device(scope.DeviceName());
        for (int channel = 1; channel <= 2; ++channel)
            ExpectTheChannel(Read(device, channel), 200'000, test.channel, test.gndLevel,
                std::string(test.what) + ", CH" + std::to_string(channel));
    }
}

struct KnobTurn {
    const char* what;
    int channel; // the one read after the turn
    std::function<void(Hmo2024Instrument&)> turn;
    Hmo2024Instrument::Channel expected; // the channel read, as it is after the turn
    double sampleRate;
    std::int32_t gndLevel;
};

// Knobs turned between reads of one open device, in this order.
std::vector<KnobTurn> KnobTurns()
{
    const Hmo2024Instrument::Channel stepAt100mV = Square(0, 0.4, 0.1, 0);
    return {
        {"V/div up, 1 V to 2 V, a +-7 V square on the screen", 1,
            [](Hmo2024Instrument& scope) {
                scope.SetChannel(1, Square(-7, 7, 1, 0));
                scope.SetVoltsPerDivision(1, 2);
            },
            Square(-7, 7, 2, 0), 200'000, 128},
        {"V/div down, 2 V to 0.1 V, a 0.4 V step", 1,
            [](Hmo2024Instrument& scope) {
                scope.SetChannel(1, Square(0, 0.4, 2, 0));
                scope.SetVoltsPerDivision(1, 0.1);
            },
            stepAt100mV, 200'000, 64}, // 63.75
        {"time base 1 ms to 10 ms a division", 1, [](Hmo2024Instrument& scope) { scope.SetTimebase(0.01); },
            stepAt100mV, 20'000, 64},
        {"channel 2 switched on", 2, [](Hmo2024Instrument& scope) { scope.Show(2, true); }, Square(-1, 1, 0.5, 0),
            20'000, 128},
        // The trace leaves the last read's window, which follows it.
        {"the offset knob moves the trace up by 2 V", 2,
            [](Hmo2024Instrument& scope) { scope.SetChannel(2, Square(1, 3, 0.5, -2)); }, Square(1, 3, 0.5, -2), 20'000,
            0},
    };
}

TEST(SigrokHamegHmoTest, AKnobTurnedBetweenReadsCountsAtTheNextRead)
{
    Hmo2024Instrument scope;
    scope.SetChannel(1, Square(0, 2, 1, 0));
    Hmo2024Instrument::Channel off = Square(-1, 1, 0.5, 0);
    off.shown = false;
    scope.SetChannel(2, off);
    SigrokDevice device(scope.DeviceName());
    ExpectTheChannel(Read(device, 1), 200'000, Square(0, 2, 1, 0), 96, "before the knobs");
    EXPECT_EQ(ReadFailure(device, 2),
        "QUORVAL_DEVICE=" + scope.DeviceName()
            + ": its channel CH2 is switched off on the device; switch it on there to read it.");
    for (const KnobTurn& knob : KnobTurns()) {
        knob.turn(scope);
        ExpectTheChannel(Read(device, knob.channel), knob.sampleRate, knob.expected, knob.gndLevel, knob.what);
    }
    scope.Show(2, false);
    EXPECT_EQ(ReadFailure(device, 2),
        "QUORVAL_DEVICE=" + scope.DeviceName()
            + ": its channel CH2 is switched off on the device; switch it on there to read it.");
    ExpectTheChannel(Read(device, 1), 20'000, Square(0, 0.4, 0.1, 0), 64, "CH1 after CH2 was switched off");
}

// The connection is dropped at each of these commands in turn: as the
// settings are read, at the capture's start (CH1's waveform is the first
// thing the capture asks) and at the second channel's waveform.
TEST(SigrokHamegHmoTest, ADroppedConnectionFailsTheReadAtOnceAndTheNextReadWorks)
{
    Hmo2024Instrument scope;
    scope.SetChannel(1, Square(0, 2, 1, 0));
    SigrokDevice device(scope.DeviceName());
    ExpectTheChannel(Read(device, 1), 200'000, Square(0, 2, 1, 0), 96, "before the drops");
    for (const std::string& command :
        {std::string(":CHAN2:SCAL?"), std::string(":ACQ:SRAT?"), WaveformQuery(1), WaveformQuery(2)}) {
        ExpectADropToFailAtOnce(scope, device, command);
        ExpectTheChannel(Read(device, 1), 200'000, Square(0, 2, 1, 0), 96, "the read after a drop at " + command);
    }
}

TEST(SigrokHamegHmoTest, ASilentWaveformFailsAtTheBoundAndTheNextReadWorks)
{
    Hmo2024Instrument scope;
    scope.SetChannel(1, Square(0, 2, 1, 0));
    SigrokDevice device(scope.DeviceName(), 1s);
    ExpectASilenceToFailAtTheBound(scope, device, WaveformQuery(1), 1s);
    ExpectTheChannel(Read(device, 1), 200'000, Square(0, 2, 1, 0), 96, "the read after the silence");
}

// The driver waits for no trigger, so a slow time base is read at once; it
// tells an HMO2024's time base one step too slow (200 ms a division as
// 500 ms), which is not taken for the sweep's time.
TEST(SigrokHamegHmoTest, ASlowTimeBaseIsReadAtOnce)
{
    Hmo2024Instrument scope;
    scope.SetChannel(1, Square(0, 2, 1, 0));
    SigrokDevice device(scope.DeviceName(), 1s);
    for (const double timebase : {0.2, 2.0}) {
        scope.SetTimebase(timebase);
        ExpectTheChannel(
            Read(device, 1), scope.SampleRate(), Square(0, 2, 1, 0), 96, std::to_string(timebase) + " s a division");
    }
}

} // namespace
