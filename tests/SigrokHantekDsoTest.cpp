// The sigrok source against an imitated DSO-2090 USB scope, which libsigrok's
// own hantek-dso driver reads through the real libusb, served by umockdev's
// preload library (the test runs under it).
#include "HantekDsoImitation.h"
#include "SigrokReads.h"
#include "UsbScopeChecks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Every sample of the record within one count of the input's volts, at the
// record's own scale and the scope's rate; the first failing sample's story
// otherwise. The driver gives the frame from its start (the trigger's place
// that the scope tells is 0).
std::string Mismatch(const std::vector<std::int32_t>& record, const HantekDsoImitation::Input& input, double rate)
{
    const double span = record[1] / 1000.0;
    const double bottom = -record[2] * span / 255;
    for (std::size_t k = 0; k + 3 < recordSlots; ++k) {
        const double volts = input(double(k) / rate);
        const double count = (volts - bottom) / span * 255;
        if (std::abs(record[3 + k] - count) > 1)
            return "sample " + std::to_string(k) + " is " + std::to_string(record[3 + k]) + " for "
                + std::to_string(volts) + " V, count " + std::to_string(count);
    }
    return "";
}

// Inputs with an offset, which no channel could be mistaken for the other
// by, within the 8 divisions of `perDivision` around 0 V: a sine of 2
// divisions around 1.5 divisions, a period every `samples` samples; a ramp
// from -3 to 1 division every 2.5 times as many.
HantekDsoImitation::Input Sine(double perDivision, double rate, double samples = 1000)
{
    return [=](double t) { return perDivision * (1.5 + 2 * std::sin(2 * M_PI * t * rate / samples)); };
}
HantekDsoImitation::Input Ramp(double perDivision, double rate, double samples = 2500)
{
    return [=](double t) { return perDivision * (4 * std::fmod(t * rate / samples, 1.0) - 3); };
}

struct ReadCase {
    const char* device;
    double perDivision1, perDivision2;
    double sampleRate; // the scope's, at the time base set
};

// The driver's defaults (500 mV/div, 100 µs/div); two V/div of each
// channel, set for one channel group and for both, at a slower and a faster
// time base.
const ReadCase readCases[] = {
    {"hantek-dso", 0.5, 0.5, 12.5e6},
    {"hantek-dso:CH1.vdiv=50mV:CH2.vdiv=2V:timebase=1ms", 0.05, 2, 1e6},
    {"hantek-dso:vdiv=200mV:timebase=20us", 0.2, 0.2, 50e6},
};

TEST(SigrokHantekDsoTest, ReadsBothChannelsWithinOneCountAtTheSettingsInTheDeviceName)
{
    for (const ReadCase& test : readCases) {
        HantekDsoImitation scope;
        const HantekDsoImitation::Input input1 = Sine(test.perDivision1, test.sampleRate);
        const HantekDsoImitation::Input input2 = Ramp(test.perDivision2, test.sampleRate);
        scope.SetInput(1, input1);
        scope.SetInput(2, input2);
        SigrokDevice device(test.device);
        for (int channel = 1; channel <= 2; ++channel) {
            const std::vector<std::int32_t> record = Read(device, channel);
            const double perDivision = channel == 1 ? test.perDivision1 : test.perDivision2;
            EXPECT_DOUBLE_EQ(scope.VoltsPerDivision(channel), perDivision) << test.device;
            EXPECT_DOUBLE_EQ(scope.SampleRate(), test.sampleRate) << test.device;
            EXPECT_TRUE(scope.ChannelOn(1) && scope.ChannelOn(2)) << test.device;
            // The driver tells its samplerate setting, 10 kHz, which its
            // commands to a DSO-2090 never carry: the rate is not told.
            EXPECT_EQ(record[0], 0) << test.device;
            EXPECT_EQ(record[1], std::lround(8000 * perDivision)) << test.device;
            EXPECT_EQ(record[2], 128) << test.device;
            EXPECT_EQ(Mismatch(record, channel == 1 ? input1 : input2, test.sampleRate), "")
                << test.device << ", CH" << channel;
        }
    }
}

// A USB scope's knobs are the driver's settings: the next device opened with
// others reads at those, and the same device reads what its input became.
TEST(SigrokHantekDsoTest, ASettingOrAnInputChangedBetweenReadsIsInTheNextRead)
{
    HantekDsoImitation scope;
    scope.SetInput(1, Sine(1, 12.5e6));
    {
        SigrokDevice device("hantek-dso:vdiv=1V");
        const std::vector<std::int32_t> record = Read(device, 1);
        EXPECT_EQ(record[1], 8000);
        EXPECT_EQ(Mismatch(record, Sine(1, 12.5e6), 12.5e6), "");
    }
    SigrokDevice device("hantek-dso:CH1.vdiv=100mV:timebase=200us");
    const HantekDsoImitation::Input first = Sine(0.1, 5e6);
    scope.SetInput(1, first);
    std::vector<std::int32_t> record = Read(device, 1);
    EXPECT_EQ(record[1], 800);
    EXPECT_EQ(Mismatch(record, first, 5e6), "");
    const HantekDsoImitation::Input second = Ramp(0.1, 5e6, 700);
    scope.SetInput(1, second);
    record = Read(device, 1);
    EXPECT_EQ(Mismatch(record, second, 5e6), "");
}

struct RefusedCase {
    const char* device;
    const char* message;
};

const RefusedCase refusedCases[] = {
    // The driver has no offset of a channel for a user to set: it keeps
    // 0 V in the middle of the bytes.
    {"hantek-dso:offset=1V", "offset=1V: the device has no setting offset."},
    {"hantek-dso:CH2.vdiv=10V", "CH2.vdiv=10V: the device takes 10mV, 20mV, 50mV, 100mV, 200mV, 500mV, 1V, 2V, 5V."},
    {"hantek-dso:timebase=3ms",
        "timebase=3ms: the device takes 10us, 20us, 40us, 100us, 200us, 400us, 1ms, 2ms, "
        "4ms, 10ms, 20ms, 40ms, 100ms, 200ms, 400ms."},
};

TEST(SigrokHantekDsoTest, ASettingTheScopeDoesNotTakeFailsTheReadSayingWhatItTakes)
{
    HantekDsoImitation scope;
    for (const RefusedCase& test : refusedCases) {
        SigrokDevice device(test.device);
        scope.ClearRequests();
        EXPECT_EQ(ReadFailure(device, 1), "QUORVAL_DEVICE=" + std::string(test.device) + ": " + test.message);
        for (const std::string& request : scope.Requests())
            EXPECT_NE(request.substr(0, 2), "03") << test.device << ": it captured";
    }
}

const std::string disconnected = "QUORVAL_DEVICE=hantek-dso:vdiv=1V: the device was disconnected; plug it in again "
                                 "to read it.";

TEST(SigrokHantekDsoTest, AScopeUnpluggedBetweenReadsFailsAtOnceAndIsReadOncePluggedInAgain)
{
    HantekDsoImitation scope;
    scope.SetInput(2, Ramp(1, 12.5e6));
    SigrokDevice device("hantek-dso:vdiv=1V"); // the bound: 5 s
    EXPECT_EQ(Read(device, 2)[1], 8000);
    scope.Unplug();
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(ReadFailure(device, 2).substr(0, disconnected.size()), disconnected);
    EXPECT_LT(SecondsSince(start), 1.0);

    // Plugged in again it keeps no setting: the driver sends them again.
    scope.PlugIn();
    const std::vector<std::int32_t> record = ReadWithin(device, 2, 10s);
    ASSERT_FALSE(record.empty()) << "no read after the scope was plugged in again";
    EXPECT_EQ(scope.VoltsPerDivision(2), 1.0) << "the setting was not applied again";
    EXPECT_EQ(record[1], 8000);
    EXPECT_EQ(Mismatch(record, Ramp(1, 12.5e6), 12.5e6), "");
}

TEST(SigrokHantekDsoTest, AScopeUnpluggedDuringACaptureFailsAtOnce)
{
    HantekDsoImitation scope;
    SigrokDevice device("hantek-dso:vdiv=1V");
    ExpectAnUnplugDuringACaptureToFailAtOnce(scope, device, disconnected);
}

TEST(SigrokHantekDsoTest, ASilentScopeFailsWithinTheBoundAndIsReadOnceItAnswers)
{
    HantekDsoImitation scope;
    scope.SetInput(1, Sine(0.5, 12.5e6));
    SigrokDevice device("hantek-dso", 1s);
    ASSERT_TRUE(device.DataReady());
    scope.Silence();
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(ReadFailure(device, 1), "QUORVAL_DEVICE=hantek-dso: the device did not answer within 1000 ms.");
    const double waited = SecondsSince(start);
    EXPECT_GE(waited, 1.0);
    EXPECT_LT(waited, 2.0);
    scope.Answer();
    const std::vector<std::int32_t> record = ReadWithin(device, 1, 10s);
    ASSERT_FALSE(record.empty()) << "no read once the scope answered";
    EXPECT_EQ(Mismatch(record, Sine(0.5, 12.5e6), 12.5e6), "");
}

} // namespace
