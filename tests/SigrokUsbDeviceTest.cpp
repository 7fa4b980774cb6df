// The sigrok source against an imitated 6022BE-class USB scope, which
// libsigrok's own hantek-6xxx driver reads through the real libusb, served by
// umockdev's preload library (the test runs under it).
#include "Hantek6022Imitation.h"
#include "SigrokDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t recordSlots = 5001;
constexpr std::int32_t untouched = -7;
// The driver throws away its first transfer, 512 samples a channel: the
// record starts at the scope's 513th sample.
constexpr int firstSample = 512;

std::vector<std::int32_t> Read(SigrokDevice& device, int channel)
{
    std::vector<std::int32_t> record(recordSlots, untouched);
    device.Read(channel, record.data());
    return record;
}

// The message of the failure of a read; the record must stay as it was.
std::string ReadFailure(SigrokDevice& device, int channel)
{
    std::vector<std::int32_t> record(recordSlots, untouched);
    try {
        device.Read(channel, record.data());
    } catch (const std::runtime_error& failure) {
        EXPECT_EQ(std::count(record.begin(), record.end(), untouched), std::ptrdiff_t(recordSlots))
            << "a failed read wrote the record";
        return failure.what();
    }
    return "(no failure)";
}

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Two inputs that no channel could be mistaken for the other by: a 1 kHz
// sine of 2 V and a ramp from -0.4 V to 0.4 V every 1000 µs.
double Sine(double seconds)
{
    return 2 * std::sin(2 * M_PI * 1000 * seconds);
}
double Ramp(double seconds)
{
    return 0.8 * std::fmod(seconds * 1000, 1.0) - 0.4;
}

// Every sample of the record within one count of the input's volts, at the
// record's own scale; the first failing sample's story otherwise.
std::string Mismatch(
    const std::vector<std::int32_t>& record, const Hantek6022Imitation::Input& input, double sampleRate)
{
    const double span = record[1] / 1000.0;
    const double bottom = -record[2] * span / 255;
    for (std::size_t k = 0; k + 3 < recordSlots; ++k) {
        const double volts = input(double(firstSample + int(k)) / sampleRate);
        const double count = (volts - bottom) / span * 255;
        if (std::abs(record[3 + k] - count) > 1)
            return "sample " + std::to_string(k) + " is " + std::to_string(record[3 + k]) + " for "
                + std::to_string(volts) + " V, count " + std::to_string(count);
    }
    return "";
}

TEST(SigrokUsbDeviceTest, ReadsBothChannelsOfTheScopeWithinOneCount)
{
    Hantek6022Imitation scope;
    scope.SetInput(1, Sine);
    scope.SetInput(2, Ramp);
    SigrokDevice device("hantek-6xxx");
    const std::vector<std::int32_t> channel1 = Read(device, 1);
    EXPECT_EQ(channel1[0], 8'000'000); // the driver's default rate and 500 mV/div
    EXPECT_EQ(channel1[1], 5000);
    EXPECT_EQ(channel1[2], 128);
    EXPECT_EQ(Mismatch(channel1, Sine, 8e6), "");
    const std::vector<std::int32_t> channel2 = Read(device, 2);
    EXPECT_EQ(channel2[1], 5000);
    EXPECT_EQ(Mismatch(channel2, Ramp, 8e6), "");
    // Each read: the rate, both gains, start; a transfer thrown away, one of
    // 8192 samples a channel (4998 rounded up to a power of two); stop.
    const std::vector<std::string> read = {"E2 8", "E0 2", "E1 2", "E3 1", "bulk 86 1024", "bulk 86 16384", "E3 0"};
    std::vector<std::string> twice = read;
    twice.insert(twice.end(), read.begin(), read.end());
    EXPECT_EQ(scope.Requests(), twice);
}

TEST(SigrokUsbDeviceTest, NoScopeIsSaidAtOnce)
{
    Hantek6022Imitation::MakeTestbed(); // a bus with nothing on it
    SigrokDevice device("hantek-6xxx");
    const Clock::time_point start = Clock::now();
    const std::string expected = "No oscilloscope found for QUORVAL_DEVICE=hantek-6xxx: is it plugged in, and may "
                                 "this user open it (udev rules of libsigrok4)?";
    EXPECT_EQ(ReadFailure(device, 1), expected);
    EXPECT_LT(SecondsSince(start), 1.0);
    EXPECT_FALSE(device.DataReady());
}

} // namespace
