// The sigrok source against an imitated 6022BE-class USB scope, which
// libsigrok's own hantek-6xxx driver reads through the real libusb, served by
// umockdev's preload library (the test runs under it).
// Both channels at the driver's defaults, every sample within one count of the
// volts put on it and the requests as the driver sends them (rate, both
// gains, start, a transfer thrown away, 16384 bytes, stop); a table of
// settings in the device name (samplerate=1M:vdiv=1V,
// CH1.vdiv=250mV:CH2.vdiv=100mV:samplerate=500k, CH2.vdiv=1000mV) giving the
// rate, FullScale, each sample within one count and the requests with the
// settings' values; a table of settings the scope does not take (vdiv=3V, an
// unreadable value, samplerate=3M, coupling=AC, amplitude, CH1.samplerate,
// CH3.vdiv), each with its exact message and no sampling; a cold scope: the
// firmware's upload in its chunks and the first read right; a silent scope
// failing within 1.0 to 1.5 s and read once it answers; the scope unplugged
// between reads, failing within 1 s saying it was disconnected, and read with
// its setting after it is plugged in again cold; unplugged during a capture,
// failing within 1 s of it; no scope, a clear message within 1 s. The
// WithoutFirmware tests run apart, in a mount namespace where libsigrok's
// firmware folders are empty (usb/without_firmware.sh, skipped and said so
// where the user may not make one): a cold scope whose read names the
// firmware and the package sigrok-firmware-fx2lafw.
#include "Hantek6022Imitation.h"
#include "SigrokReads.h"
#include "UsbScopeChecks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The driver throws away its first transfer, 512 samples a channel: the
// record starts at the scope's 513th sample.
constexpr int firstSample = 512;
// What the driver uploads to a cold scope, from the package sigrok-firmware-fx2lafw.
const char* const firmware = "/usr/share/sigrok-firmware/fx2lafw-hantek-6022be.fw";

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

struct SettingsCase {
    const char* device;
    double sampleRate;
    int fullScale1, fullScale2;        // mV
    std::vector<std::string> requests; // a read's, with the settings in force
};

// Two V/div for each channel and two sample rates, set for the device and
// for one channel group; a value spelt otherwise than listed.
const SettingsCase settingsCases[] = {
    {"hantek-6xxx:samplerate=1M:vdiv=1V", 1e6, 10000, 10000,
        {"E2 1", "E0 1", "E1 1", "E3 1", "bulk 86 1024", "bulk 86 16384", "E3 0"}},
    {"hantek-6xxx:CH1.vdiv=250mV:CH2.vdiv=100mV:samplerate=500k", 5e5, 2500, 1000,
        {"E2 50", "E0 5", "E1 10", "E3 1", "bulk 86 1024", "bulk 86 16384", "E3 0"}},
    {"hantek-6xxx:CH2.vdiv=1000mV", 8e6, 5000, 10000,
        {"E2 8", "E0 2", "E1 1", "E3 1", "bulk 86 1024", "bulk 86 16384", "E3 0"}},
};

TEST(SigrokUsbDeviceTest, TheSettingsInTheDeviceNameSetTheScope)
{
    for (const SettingsCase& test : settingsCases) {
        Hantek6022Imitation scope;
        // Inputs within 80 % of each channel's range, so that none clips.
        const double peak1 = 0.4 * test.fullScale1 / 1000, peak2 = 0.4 * test.fullScale2 / 1000;
        const Hantek6022Imitation::Input input1 = [peak1](double t) { return peak1 * Sine(t) / 2; };
        const Hantek6022Imitation::Input input2 = [peak2](double t) { return peak2 * Ramp(t) / 0.4; };
        scope.SetInput(1, input1);
        scope.SetInput(2, input2);
        SigrokDevice device(test.device);
        ASSERT_TRUE(device.DataReady()) << test.device;
        for (int channel = 1; channel <= 2; ++channel) {
            scope.ClearRequests();
            const std::vector<std::int32_t> record = Read(device, channel);
            EXPECT_EQ(record[0], std::int32_t(test.sampleRate)) << test.device;
            EXPECT_EQ(record[1], channel == 1 ? test.fullScale1 : test.fullScale2) << test.device;
            EXPECT_EQ(record[2], 128) << test.device;
            EXPECT_EQ(Mismatch(record, channel == 1 ? input1 : input2, test.sampleRate), "")
                << test.device << ", CH" << channel;
            EXPECT_EQ(scope.Requests(), test.requests) << test.device;
        }
    }
}

struct RefusedCase {
    const char* device;
    const char* message;
};

const RefusedCase refusedCases[] = {
    {"hantek-6xxx:vdiv=3V", "vdiv=3V: the device takes 100mV, 250mV, 500mV, 1V."},
    {"hantek-6xxx:CH2.vdiv=many", "CH2.vdiv=many: the device takes 100mV, 250mV, 500mV, 1V."},
    // The driver itself would take it and sample at 100 kHz.
    {"hantek-6xxx:samplerate=3M", "samplerate=3M: the device takes 48M, 30M, 24M, 16M, 8M, 4M, 1M, 500k, 200k, 100k."},
    {"hantek-6xxx:coupling=AC", "coupling=AC: the device takes DC."},
    {"hantek-6xxx:amplitude=2", "amplitude=2: the device has no setting amplitude."},
    {"hantek-6xxx:CH1.samplerate=1M", "CH1.samplerate=1M: the device's channel group CH1 has no setting samplerate."},
    {"hantek-6xxx:CH3.vdiv=1V", "CH3.vdiv=1V: the device has no channel group CH3; its groups are CH1, CH2."},
};

TEST(SigrokUsbDeviceTest, ASettingTheScopeDoesNotTakeFailsTheReadSayingWhatItTakes)
{
    Hantek6022Imitation scope;
    for (const RefusedCase& test : refusedCases) {
        SigrokDevice device(test.device);
        scope.ClearRequests();
        EXPECT_EQ(ReadFailure(device, 1), "QUORVAL_DEVICE=" + std::string(test.device) + ": " + test.message);
        EXPECT_FALSE(device.DataReady()) << test.device;
        const std::vector<std::string> requests = scope.Requests();
        EXPECT_EQ(std::count(requests.begin(), requests.end(), "E3 1"), 0) << test.device << ": it sampled";
    }
}

const std::string disconnected = "QUORVAL_DEVICE=hantek-6xxx:vdiv=1V: the device was disconnected; plug it in again "
                                 "to read it.";

TEST(SigrokUsbDeviceTest, AScopeUnpluggedBetweenReadsFailsAtOnceAndIsReadOncePluggedInAgain)
{
    Hantek6022Imitation scope;
    scope.SetInput(1, Sine);
    SigrokDevice device("hantek-6xxx:vdiv=1V"); // the bound: 5 s
    EXPECT_EQ(Read(device, 1)[1], 10000);
    scope.Unplug();
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(ReadFailure(device, 1).substr(0, disconnected.size()), disconnected);
    EXPECT_LT(SecondsSince(start), 1.0);

    // Plugged in again it has no firmware, takes it, and keeps no setting.
    scope.PlugIn();
    const std::vector<std::int32_t> record = ReadWithin(device, 1, 10s);
    ASSERT_FALSE(record.empty()) << "no read after the scope was plugged in again";
    EXPECT_TRUE(scope.Warm());
    EXPECT_EQ(record[1], 10000) << "the setting was not applied again";
    EXPECT_EQ(Mismatch(record, Sine, 8e6), "");
}

TEST(SigrokUsbDeviceTest, AScopeUnpluggedDuringACaptureFailsAtOnce)
{
    Hantek6022Imitation scope;
    SigrokDevice device("hantek-6xxx:vdiv=1V");
    ExpectAnUnplugDuringACaptureToFailAtOnce(scope, device, disconnected);
}

// While a transfer is pending, libusb polls the scope's node, which is a
// file in umockdev's testbed and is always ready: libusb's event loop and
// umockdev's thread that answers each reap spin together (two threads of
// CPU) until the transfer ends. usbfs makes the node ready only when a
// transfer has completed, so on a real scope the wait costs nothing.
TEST(SigrokUsbDeviceTest, ASilentScopeFailsWithinTheBoundAndIsReadOnceItAnswers)
{
    Hantek6022Imitation scope;
    scope.SetInput(2, Ramp);
    SigrokDevice device("hantek-6xxx", 1s);
    ASSERT_TRUE(device.DataReady());
    scope.Silence();
    Clock::time_point start = Clock::now();
    EXPECT_EQ(ReadFailure(device, 2), "QUORVAL_DEVICE=hantek-6xxx: the device did not answer within 1000 ms.");
    const double waited = SecondsSince(start);
    EXPECT_GE(waited, 1.0);
    EXPECT_LT(waited, 1.5);
    scope.Answer();
    const std::vector<std::int32_t> record = ReadWithin(device, 2, 10s);
    ASSERT_FALSE(record.empty()) << "no read once the scope answered";
    EXPECT_EQ(Mismatch(record, Ramp, 8e6), "");
}

TEST(SigrokUsbDeviceTest, AColdScopeTakesItsFirmwareAndIsReadRight)
{
    ASSERT_EQ(std::filesystem::file_size(firmware), 16312u) << "another firmware than the loads below";
    Hantek6022Imitation scope(Hantek6022Imitation::Start::Cold);
    scope.SetInput(1, Sine);
    SigrokDevice device("hantek-6xxx:samplerate=1M");
    const std::vector<std::int32_t> record = Read(device, 1);
    EXPECT_TRUE(scope.Warm());
    EXPECT_EQ(scope.FirmwareBytes(), 16312u);
    const std::vector<std::string> requests = scope.Requests();
    // The loader holds the CPU in reset while the image goes in, in chunks
    // of 4 KiB at their addresses.
    const std::vector<std::string> upload = {"A0 E600 1", "A0 0000 4096 bytes", "A0 1000 4096 bytes",
        "A0 2000 4096 bytes", "A0 3000 4024 bytes", "A0 E600 0"};
    ASSERT_GE(requests.size(), upload.size());
    EXPECT_EQ(std::vector<std::string>(requests.begin(), requests.begin() + std::ptrdiff_t(upload.size())), upload);
    EXPECT_EQ(record[0], 1'000'000);
    EXPECT_EQ(Mismatch(record, Sine, 1e6), "");
}

// Run by without_firmware.sh, which hides libsigrok's firmware folders.
TEST(SigrokUsbDeviceWithoutFirmwareTest, AColdScopeWithoutItsFirmwareNamesThePackage)
{
    ASSERT_FALSE(std::filesystem::exists(firmware)) << "the firmware is there to be found";
    Hantek6022Imitation scope(Hantek6022Imitation::Start::Cold);
    SigrokDevice device("hantek-6xxx");
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(ReadFailure(device, 1),
        "The oscilloscope for QUORVAL_DEVICE=hantek-6xxx needs the firmware fx2lafw-hantek-6022be.fw, which "
        "libsigrok did not find: install the package sigrok-firmware-fx2lafw (apt-get install "
        "sigrok-firmware-fx2lafw).");
    EXPECT_LT(SecondsSince(start), 1.0);
    EXPECT_FALSE(scope.Warm());
    EXPECT_EQ(scope.FirmwareBytes(), 0u);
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
