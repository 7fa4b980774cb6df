// The sigrok source against an imitated GDS-820 on a serial port, which
// libsigrok's own gwinstek-gds-800 driver reads through the real
// libserialport, served by umockdev's preload library (the test runs under
// it).
#include "GdsImitation.h"
#include "SigrokReads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// With its line settings, as a user names a serial scope: without them the
// port keeps the ones it had (docs/scope-drivers.md#gwinstek-gds-800).
const std::string deviceName = std::string("gwinstek-gds-800:conn=") + GdsImitation::port + ":serialcomm=115200/8n1";

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Every sample of the record within one count of the input's volts, at the
// record's own scale and the scope's rate; the first failing sample's story
// otherwise. A record holds the scope's 500 points.
std::string Mismatch(const std::vector<std::int32_t>& record, const GdsImitation::Input& input, double rate)
{
    const double span = record[1] / 1000.0;
    const double bottom = -record[2] * span / 255;
    for (int k = 0; k < GdsImitation::points; ++k) {
        const double volts = input(k / rate);
        const double count = (volts - bottom) / span * 255;
        if (std::abs(record[3 + k] - count) > 1)
            return "sample " + std::to_string(k) + " is " + std::to_string(record[3 + k]) + " for "
                + std::to_string(volts) + " V, count " + std::to_string(count);
    }
    if (record[3 + GdsImitation::points] != untouched)
        return "a slot past the scope's points was written";
    return "";
}

// Inputs that no channel could be mistaken for the other by, within the
// driver's 10 divisions of `perDivision` around 0 V: a sine of 2 divisions
// around 1.5 divisions, a period every 200 points; a ramp from -3 to 1
// division every 300.
GdsImitation::Input Sine(double perDivision, double rate)
{
    return [=](double t) { return perDivision * (1.5 + 2 * std::sin(2 * M_PI * t * rate / 200)); };
}
GdsImitation::Input Ramp(double perDivision, double rate)
{
    return [=](double t) { return perDivision * (4 * std::fmod(t * rate / 300, 1.0) - 3); };
}

struct ReadCase {
    double perDivision1, perDivision2; // each answered in volts from 1 V, in millivolts below
    double sampleRate;
};

const ReadCase readCases[] = {
    {1, 0.5, 25e6},
    {0.05, 2, 1e6},
};

TEST(SigrokGdsTest, ReadsBothChannelsWithinOneCountAtTwoVoltsPerDivision)
{
    for (const ReadCase& test : readCases) {
        GdsImitation scope;
        const GdsImitation::Input input1 = Sine(test.perDivision1, test.sampleRate);
        const GdsImitation::Input input2 = Ramp(test.perDivision2, test.sampleRate);
        scope.SetInput(1, input1);
        scope.SetInput(2, input2);
        scope.SetVoltsPerDivision(1, test.perDivision1);
        scope.SetVoltsPerDivision(2, test.perDivision2);
        scope.SetSampleRate(test.sampleRate);
        SigrokDevice device(deviceName);
        for (int channel = 1; channel <= 2; ++channel) {
            const std::vector<std::int32_t> record = Read(device, channel);
            const double perDivision = channel == 1 ? test.perDivision1 : test.perDivision2;
            EXPECT_EQ(record[0], std::lround(test.sampleRate)) << perDivision;
            // 255 of the driver's steps, V/div x 10 / 256 apart.
            EXPECT_EQ(record[1], std::lround(10000 * 255.0 / 256 * perDivision)) << perDivision;
            EXPECT_EQ(record[2], 128) << perDivision;
            EXPECT_EQ(Mismatch(record, channel == 1 ? input1 : input2, test.sampleRate), "")
                << "CH" << channel << " at " << perDivision << " V/div";
        }
        // Each read fetches both channels, as the driver does.
        const std::vector<std::string> read
            = {":TRIG:MOD 3", ":STOP", ":RUN", ":ACQ1:MEM?", ":CHAN1:SCAL?", ":ACQ2:MEM?", ":CHAN2:SCAL?"};
        std::vector<std::string> expected = {"*IDN?"};
        for (int reads = 0; reads < 2; ++reads)
            expected.insert(expected.end(), read.begin(), read.end());
        EXPECT_EQ(scope.Commands(), expected);
    }
}

// A scale that no read can use, as the scope answers it: the read fails
// naming the answer, and writes nothing.
struct NonsenseCase {
    double perDivision;
    const char* answer;
};

const NonsenseCase nonsenseCases[] = {
    {0, "0mV"},
    {-1, "-1000mV"},
    {std::nan(""), "nanV"},
};

TEST(SigrokGdsTest, AScaleThatNoReadCanUseFailsTheReadNamingTheAnswer)
{
    for (const NonsenseCase& test : nonsenseCases) {
        GdsImitation scope;
        scope.SetVoltsPerDivision(2, test.perDivision);
        SigrokDevice device(deviceName);
        EXPECT_EQ(ReadFailure(device, 2),
            "QUORVAL_DEVICE=" + deviceName
                + ": the device gave CH2 no scale that a read can use (:CHAN2:SCAL? answered \"" + test.answer
                + "\").");
        EXPECT_EQ(Read(device, 1)[1], 9961) << "CH1, at 1 V/div";
    }
}

// The knobs turned on the scope between reads of an open device: the next
// read has them, since the driver asks the scale and rate with each waveform.
TEST(SigrokGdsTest, AKnobTurnedBetweenReadsIsInTheNextRead)
{
    GdsImitation scope;
    scope.SetInput(1, Sine(1, 25e6));
    SigrokDevice device(deviceName);
    std::vector<std::int32_t> record = Read(device, 1);
    EXPECT_EQ(record[1], 9961);
    EXPECT_EQ(Mismatch(record, Sine(1, 25e6), 25e6), "");

    scope.SetVoltsPerDivision(1, 0.2);
    scope.SetSampleRate(5e6);
    scope.SetInput(1, Ramp(0.2, 5e6));
    record = Read(device, 1);
    EXPECT_EQ(record[0], 5000000);
    EXPECT_EQ(record[1], 1992);
    EXPECT_EQ(Mismatch(record, Ramp(0.2, 5e6), 5e6), "");
    const std::vector<std::string> commands = scope.Commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "*IDN?"), 1) << "opened again";
}

// A line hung up between reads (a USB serial adapter pulled out and put
// back): the driver takes the port's hang-up for no news and waits, so the
// read fails at the bound; the next opens the port afresh.
TEST(SigrokGdsTest, AHungUpLineFailsTheReadWithinTheBoundAndTheNextReadWorks)
{
    GdsImitation scope;
    scope.SetInput(2, Ramp(1, 25e6));
    SigrokDevice device(deviceName, 1s);
    Read(device, 2);
    scope.HangUp();
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(ReadFailure(device, 2), "QUORVAL_DEVICE=" + deviceName + ": the device did not answer within 1000 ms.");
    const double waited = SecondsSince(start);
    EXPECT_GE(waited, 1.0);
    EXPECT_LT(waited, 1.5);

    EXPECT_EQ(Mismatch(Read(device, 2), Ramp(1, 25e6), 25e6), "");
    const std::vector<std::string> commands = scope.Commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "*IDN?"), 2) << "not opened afresh";
}

// Without serialcomm= the port keeps its settings. At Linux's defaults, to
// which a hang-up returns it, XON/XOFF is on and takes the bytes 0x11 and
// 0x13 (samples of 17 and 19 counts) out of the waveform: the driver waits
// for them, and the read fails at the bound.
TEST(SigrokGdsTest, WithoutItsLineSettingsAPortAtLinuxDefaultsLosesSamplesAndTheReadFailsAtTheBound)
{
    GdsImitation scope;
    scope.SetInput(2, Ramp(1, 25e6)); // from -77 to 26 counts
    scope.HangUp();
    const std::string name = std::string("gwinstek-gds-800:conn=") + GdsImitation::port;
    SigrokDevice device(name, 1s);
    EXPECT_EQ(ReadFailure(device, 2), "QUORVAL_DEVICE=" + name + ": the device did not answer within 1000 ms.");
    const std::vector<std::string> commands = scope.Commands();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back(), ":ACQ2:MEM?") << "the waveform came whole";
}

// A scope that stops answering in a capture fails the read at the bound,
// and the next read, once it answers again, opens the device afresh.
TEST(SigrokGdsTest, ASilentScopeFailsTheReadWithinTheBoundAndIsReadOnceItAnswers)
{
    GdsImitation scope;
    scope.SetInput(1, Sine(1, 25e6));
    SigrokDevice device(deviceName, 1s);
    Read(device, 1);
    scope.Silence();
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(ReadFailure(device, 1), "QUORVAL_DEVICE=" + deviceName + ": the device did not answer within 1000 ms.");
    const double waited = SecondsSince(start);
    EXPECT_GE(waited, 1.0);
    EXPECT_LT(waited, 1.5);

    scope.Answer();
    EXPECT_EQ(Mismatch(Read(device, 1), Sine(1, 25e6), 25e6), "");
    const std::vector<std::string> commands = scope.Commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "*IDN?"), 2) << "not opened afresh";
}

} // namespace
