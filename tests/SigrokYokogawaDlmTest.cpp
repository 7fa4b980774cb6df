// The sigrok source against an imitated Yokogawa DLM2024 (instrument/
// Dlm2024Instrument), which libsigrok's own yokogawa-dlm driver (0.5.2) reads
// over raw TCP on 127.0.0.1:
// - exact records of squares at four V/div, with offsets, on both channels,
//   every sample within one count of the volts sent;
// - knobs turned between reads of one open device (V/div, offset, time base,
//   a channel switched off and on, the logic pod switched on in CH4's place),
//   each next read with the scope's settings of its moment;
// - connections dropped as the settings are read, at the capture's start and
//   at the waveform, and a scope silent there, each failing in time with the
//   module's words, the next read right;
// - what the driver gets wrong against a faithful scope (a waveform in
//   pieces, a waveform of no points), each failing the read within the
//   bound, saying what the driver did.
#include "Dlm2024Instrument.h"
#include "LanScopeChecks.h"
#include "SigrokReads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A square of `low` and `high` volts, 50 points each, at `voltsPerDivision`
// and `offset`. The scope's samples lie on its steps, V/div / 12.5 apart
// from the screen's centre (-offset): the cases keep both levels on them.
Dlm2024Instrument::Channel Square(double low, double high, double voltsPerDivision, double offset)
{
    return {true, voltsPerDivision, offset, [low, high](int k) { return k % 100 < 50 ? low : high; }};
}

// The volts of a record's sample: the count against GndLevel, in FullScale's
// millivolts over 255 counts.
double VoltsAt(const std::vector<std::int32_t>& record, std::size_t k)
{
    return (record[3 + k] - record[2]) * record[1] / 255.0 / 1000;
}

constexpr std::size_t samplesInARecord = recordSlots - 3; // of the 12500 points of the scope's waveform

struct RecordCase {
    const char* what;
    Dlm2024Instrument::Channel channel;
    std::int32_t fullScale, gndLevel, low, high; // the square's counts
};

// The window's 255 counts span the screen's 8 divisions, centred on the
// middle of the capture's lowest and highest sample.
const RecordCase recordCases[] = {
    // Steps of 80 mV: 0 and 25 of them. The middle, 1 V, at count 127.5.
    {"0 V / 2 V at 1 V/div", Square(0, 2, 1, 0), 8000, 96, 96, 159},
    // Steps of 40 mV from -0.4 V: -15 and 40 of them.
    {"-1 V / 1.2 V at 0.5 V/div, offset +0.4 V", Square(-1, 1.2, 0.5, 0.4), 4000, 121, 57, 198},
    // Steps of 16 mV from 5 V, -30 and 30 of them: mid-screen, far from 0 V.
    {"4.52 V / 5.48 V at 0.2 V/div, offset -5 V", Square(4.52, 5.48, 0.2, -5), 1600, -669, 51, 204},
    // Steps of 160 mV from 1 V: -10 and 35 of them.
    {"-0.6 V / 6.6 V at 2 V/div, offset -1 V", Square(-0.6, 6.6, 2, -1), 16000, 80, 70, 185},
};

TEST(SigrokYokogawaDlmTest, BothChannelsHoldTheVoltsSentAtTheirScale)
{
    Dlm2024Instrument instrument;
    for (const RecordCase& test : recordCases) {
        instrument.SetChannel(1, test.channel);
        instrument.SetChannel(2, test.channel);
        SigrokDevice device(instrument.DeviceName());
        for (int channel = 1; channel <= 2; ++channel) {
            const std::vector<std::int32_t> record = Read(device, channel);
            EXPECT_EQ(record[0], 1'250'000) << test.what; // 12500 points over 10 divisions of 1 ms
            EXPECT_EQ(record[1], test.fullScale) << test.what;
            EXPECT_EQ(record[2], test.gndLevel) << test.what;
            for (std::size_t k = 0; k < samplesInARecord; ++k) {
                ASSERT_EQ(record[3 + k], k % 100 < 50 ? test.low : test.high) << test.what << ", sample " << k;
                ASSERT_NEAR(VoltsAt(record, k), test.channel.signal(int(k)), record[1] / 255.0 / 1000)
                    << test.what << ", sample " << k;
            }
        }
    }
}

// The record is the instrument's channel as it is now: its sample rate,
// FullScale for its volts per division (8 divisions), GndLevel where 0 V
// lies in that window centred on the trace's middle, and every sample the
// volts sent within one count, none clipped.
void ExpectTheChannelAsItIs(const std::vector<std::int32_t>& record, const Dlm2024Instrument& instrument,
    const Dlm2024Instrument::Channel& channel, const std::string& what)
{
    ASSERT_EQ(record.size(), recordSlots) << what;
    EXPECT_EQ(record[0], std::lround(instrument.SampleRate())) << what;
    EXPECT_EQ(record[1], std::lround(channel.voltsPerDivision * 8000)) << what;
    double lowest = channel.signal(0);
    double highest = lowest;
    for (int k = 0; k < int(samplesInARecord); ++k) {
        lowest = std::min(lowest, channel.signal(k));
        highest = std::max(highest, channel.signal(k));
    }
    const double span = channel.voltsPerDivision * 8;
    EXPECT_EQ(record[2], std::lround((span / 2 - (lowest + highest) / 2) / span * 255)) << what;
    const double count = record[1] / 255.0 / 1000;
    for (std::size_t k = 0; k < samplesInARecord; ++k) {
        ASSERT_GT(record[3 + k], 0) << what << ", sample " << k;
        ASSERT_LT(record[3 + k], 255) << what << ", sample " << k;
        ASSERT_NEAR(VoltsAt(record, k), channel.signal(int(k)), count) << what << ", sample " << k;
    }
}

// The traces whose waveforms were fetched, in order: the trace chosen last
// before each ":WAVEFORM:SEND?".
std::vector<std::string> FetchedTraces(const std::vector<std::string>& commands)
{
    std::vector<std::string> fetched;
    std::string trace;
    for (const std::string& command : commands) {
        if (command.rfind(":WAVEFORM:TRACE ", 0) == 0)
            trace = command.substr(16);
        if (command.rfind(":WAVEFORM:SEND?", 0) == 0)
            fetched.push_back(trace);
    }
    return fetched;
}

struct KnobTurn {
    const char* what;
    int channel; // the one read after the turn
    std::function<void(Dlm2024Instrument&)> turn;
    Dlm2024Instrument::Channel expected; // the channel read, as it is after the turn
    const char* failure = nullptr;       // what the read says instead, if it fails
};

// Knobs turned between reads of one open device, in this order; each read
// has the settings of its moment.
std::vector<KnobTurn> KnobTurns()
{
    return {
        {"V/div up, 1 V to 2 V, a -3.2 V / 4.8 V square on the screen", 1,
            [](Dlm2024Instrument& scope) {
                scope.SetChannel(1, Square(-3.2, 4.8, 1, 0));
                scope.SetVoltsPerDivision(1, 2);
            },
            Square(-3.2, 4.8, 2, 0)},
        {"V/div down, 2 V to 0.1 V, a 0.4 V step", 1,
            [](Dlm2024Instrument& scope) {
                scope.SetChannel(1, Square(0, 0.4, 2, 0));
                scope.SetVoltsPerDivision(1, 0.1);
            },
            Square(0, 0.4, 0.1, 0)},
        {"time base 1 ms to 10 ms a division", 1, [](Dlm2024Instrument& scope) { scope.SetTimebase(0.01); },
            Square(0, 0.4, 0.1, 0)},
        {"channel 2 switched off", 2, [](Dlm2024Instrument& scope) { scope.Show(2, false); }, {},
            "its channel 2 is switched off on the device; switch it on there to read it"},
        {"channel 2 switched on", 2, [](Dlm2024Instrument& scope) { scope.Show(2, true); }, Square(-1, 1.2, 0.5, 0)},
        // The same volts: only the bytes move, 75 and 20 steps below the centre.
        {"the offset knob moves the trace down by 2 V", 2, [](Dlm2024Instrument& scope) { scope.SetOffset(2, -2); },
            Square(-1, 1.2, 0.5, -2)},
        {"the logic pod switched on, in CH4's place", 2, [](Dlm2024Instrument& scope) { scope.SwitchLogic(true); },
            Square(-1, 1.2, 0.5, -2)},
        {"the time base 10 ms to 0.2 ms a division", 1, [](Dlm2024Instrument& scope) { scope.SetTimebase(0.0002); },
            Square(0, 0.4, 0.1, 0)},
    };
}

TEST(SigrokYokogawaDlmTest, AKnobTurnedBetweenReadsCountsAtTheNextRead)
{
    Dlm2024Instrument instrument;
    instrument.SetChannel(1, Square(0, 2, 1, 0));
    instrument.SetChannel(2, Square(-1, 1.2, 0.5, 0));
    SigrokDevice device(instrument.DeviceName());
    ExpectTheChannelAsItIs(Read(device, 1), instrument, Square(0, 2, 1, 0), "before the knobs");
    for (const KnobTurn& knob : KnobTurns()) {
        knob.turn(instrument);
        if (knob.failure) {
            EXPECT_EQ(ReadFailure(device, knob.channel),
                "QUORVAL_DEVICE=" + instrument.DeviceName() + ": " + knob.failure + ".")
                << knob.what;
            continue;
        }
        instrument.ClearLog();
        ExpectTheChannelAsItIs(Read(device, knob.channel), instrument, knob.expected, knob.what);
        // The device was opened again: the driver asked for the settings anew.
        const std::vector<std::string> commands = instrument.Commands();
        EXPECT_EQ(std::count(commands.begin(), commands.end(), ":CHANNEL1:VDIV?"), 1) << knob.what;
    }
    // With the pod on, the last read fetched the logic waveform in CH4's place.
    EXPECT_EQ(FetchedTraces(instrument.Commands()), (std::vector<std::string>{"1", "2", "3", "LOGIC"}));
}

// The connection is dropped at each of these commands in turn: as the
// settings are read, at the capture's start, and at the waveform.
TEST(SigrokYokogawaDlmTest, ADroppedConnectionFailsTheReadAtOnceAndTheNextReadWorks)
{
    Dlm2024Instrument instrument;
    instrument.SetChannel(1, Square(0, 2, 1, 0));
    SigrokDevice device(instrument.DeviceName());
    ExpectTheChannelAsItIs(Read(device, 1), instrument, Square(0, 2, 1, 0), "before the drops");
    for (const char* command : {":CHANNEL2:VDIV?", ":WAVEFORM:LENGTH?", ":WAVEFORM:FORMAT BYTE", ":WAVEFORM:SEND? 1"}) {
        ExpectADropToFailAtOnce(instrument, device, command);
        ExpectTheChannelAsItIs(Read(device, 1), instrument, Square(0, 2, 1, 0), command);
    }
}

TEST(SigrokYokogawaDlmTest, ASilenceFailsAtTheBoundAndTheNextReadWorks)
{
    Dlm2024Instrument instrument;
    instrument.SetChannel(1, Square(0, 2, 1, 0));
    SigrokDevice device(instrument.DeviceName(), 1s);
    for (const char* command : {":CHANNEL1:VDIV?", ":WAVEFORM:SEND? 1"}) {
        ExpectASilenceToFailAtTheBound(instrument, device, command, 1s);
        ExpectTheChannelAsItIs(Read(device, 1), instrument, Square(0, 2, 1, 0), command);
    }
}

struct DriverFault {
    const char* what;
    std::function<void(Dlm2024Instrument&)> fault;
    const char* failure; // how the message goes on after the device's name
};

// What yokogawa-dlm 0.5.2 gets wrong against a faithful scope:
// - dlm_data_receive() takes the first receive shorter than its buffer for
//   the end of the block, as raw TCP reads a reply, so a waveform that comes
//   in pieces, as over a real LAN, is cut short and dropped ("Truncated");
// - a block of no points ("#10", a scope with no waveform to send) has it
//   free its buffer, keep the pointer and append to it at the next receive:
//   the helper process dies of it.
// The read fails within the bound (at once here), in the module's words for
// what the driver did, and the next read, with the fault gone, is right.
TEST(SigrokYokogawaDlmTest, WhatTheDriverGetsWrongFailsTheReadSayingWhatItDid)
{
    const DriverFault faults[] = {
        {"the waveform in pieces of 100 bytes, 5 ms apart",
            [](Dlm2024Instrument& scope) { scope.SendDataInPieces(100); },
            "the capture ended without samples of channel 1. libsigrok says: yokogawa-dlm: Truncated waveform data "
            "packet received."},
        {"a waveform of no points", [](Dlm2024Instrument& scope) { scope.AnswerWith(":WAVEFORM:SEND? 1", "#10"); },
            "libsigrok's yokogawa-dlm driver ended"},
    };
    Dlm2024Instrument instrument;
    instrument.SetChannel(1, Square(0, 2, 1, 0));
    SigrokDevice device(instrument.DeviceName());
    for (const DriverFault& test : faults) {
        test.fault(instrument);
        const Clock::time_point start = Clock::now();
        const std::string failure = ReadFailure(device, 1);
        // Within the bound, though a sanitizer's report of the helper's
        // death may take a while.
        EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 5.0) << test.what;
        const std::string expected = "QUORVAL_DEVICE=" + instrument.DeviceName() + ": " + test.failure;
        EXPECT_EQ(failure.substr(0, expected.size()), expected) << test.what;
        instrument.ClearFaults();
        ExpectTheChannelAsItIs(Read(device, 1), instrument, Square(0, 2, 1, 0), test.what);
    }
}

} // namespace
