// The sigrok source against libsigrok's demo device, which needs no hardware,
// against a simulated DS1000Z that libsigrok's own rigol-ds driver reads over
// TCP, and against drivers whose hardware is absent.
// - The demo device: CH1 only 0 and 255, CH2 the sine within one count, the
//   settings, a device with one analog channel; its sample rate and its
//   channel groups' amplitude set from the device name.
// - An absent hantek-6xxx and malformed values, each with its exact message
//   and the record untouched, what the name cannot mean among them (an empty
//   group, a boolean of other words, an integer beyond its type, a negative
//   rate); a capture past its bound, then the device open again within 10 s;
//   a local socket that never answers, each call failing within 300 to 800 ms
//   from its start.
// - The simulated DS1054Z (instrument/: raw TCP on 127.0.0.1, an ephemeral
//   port, quick acknowledgement, a log of the commands received): exact
//   records for four squares of known volts per division and offset on both
//   channels (a 4.5 V / 5.5 V square at 0.2 V/div with -5 V offset among
//   them), every sample and its volts within one count; the waveform sent in
//   pieces of 100 bytes, the same record; a channel switched off on the scope,
//   a clear message, no :CHAN2:DISP ON sent and only CH1 fetched; nothing
//   written to stderr by two reads.
// - Its faults: :WAV:DATA? never answered, failing within 1.0 to 1.5 s, and
//   after the instrument answers the next read right on a new connection; a
//   drop at :WAV:DATA? and then silence, the next call failing within the
//   bound from its start; the connection dropped at :CHAN2:SCAL?, :RUN, :WAV:YINC?
//   and :WAV:DATA?, each failing the read within 1.5 s with a message that
//   says the device closed the connection, the next read working, and under
//   0.5 s of the process's CPU from the failing read to the end of the next;
//   the instrument restarted between reads, on both series (the process takes
//   SIGPIPE's cause and lives), the very next read right; a failed opening not
//   scanned again within 3 s (the instrument sees no command).
// - Knobs turned between reads of one open device (V/div 1 to 2 V with a
//   +-7 V square, 2 to 0.1 V with a 0.4 V step, the time base 1 to 10 ms, CH2
//   switched on, the offset moving CH2's trace), each next record with the
//   instrument's sample rate (within 1 Hz: the driver truncates), FullScale of
//   the new V/div and every sample within one count of the volts sent, none
//   clipped; the DS1000 series (protocol V2, whose bytes libsigrok turns into
//   volts itself), V/div 1 to 2 to 0.2 between reads, each read right; five
//   traces at the same settings (a square whose middle crosses half a
//   division, two DC levels, a wide square) with one GndLevel.
// - A scope that vanishes (takes the connection, never answers, never
//   closes): failing at 1.0 to 1.5 s, read again at the next call once back,
//   and no thread or child process left. Two devices of the same driver and
//   the demo device in one process while one is stuck in the driver, the
//   stuck device's object ended within 0.5 s, a third device reading; under
//   AddressSanitizer, no invalid access. A file opened between two devices'
//   ends still open after both. A knob turned after a failure kept at the
//   reopening (the name's setting not applied again).
// - Nonsense answers, a table on both series (scale, offset, time base,
//   YINC, YOR: 0, negative, nan, inf, huge, empty, words), each failing with
//   the quantity and the device's words named, or reading exactly right.
// - Slow time bases: 50 and 200 ms a division read right within 5 s, 500 ms
//   and 2 s a division refused within 1 s with the sweep's time in the
//   message, and 200 ms refused once a slow answer has used the time left.
//   Settings from the device name: CH1.vdiv=2V (FullScale 20400, :CHAN1:SCAL
//   2.000 sent once and nothing to CH2) and a refused vdiv=3V listing the
//   scope's steps.
#include "Ds1000zInstrument.h"
#include "LanScopeChecks.h"
#include "SigrokReads.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <numbers>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Calls attempt() every 50 ms until it gives true, for at most `limit`.
template <typename Attempt> bool Within(Clock::duration limit, Attempt attempt)
{
    const Clock::time_point end = Clock::now() + limit;
    for (;;) {
        if (attempt())
            return true;
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(50ms);
    }
}

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(SigrokDeviceTest, DemoChannel1IsItsSquareWaveInFullScaleCounts)
{
    SigrokDevice demo("demo");
    EXPECT_TRUE(demo.DataReady());
    const std::vector<std::int32_t> record = Read(demo, 1);
    EXPECT_EQ(record[0], 200'000); // SampleRate, Hz
    EXPECT_EQ(record[1], 20'000);  // FullScale: twice the 10 V amplitude, in mV
    EXPECT_EQ(record[2], 128);     // GndLevel: 127.5 rounded
    const std::vector<std::int32_t> samples(record.begin() + 3, record.end());
    EXPECT_GT(std::count(samples.begin(), samples.end(), 0), 1000);
    EXPECT_GT(std::count(samples.begin(), samples.end(), 255), 1000);
    for (std::size_t k = 0; k < samples.size(); ++k)
        ASSERT_TRUE(samples[k] == 0 || samples[k] == 255) << "sample " << k << ": " << samples[k];
}

TEST(SigrokDeviceTest, DemoChannel2IsItsSineWithinOneCount)
{
    SigrokDevice demo("demo");
    for (int read = 0; read < 2; ++read) { // and the device stays open between reads
        const std::vector<std::int32_t> record = Read(demo, 2);
        EXPECT_EQ(record[0], 200'000);
        EXPECT_EQ(record[1], 20'000);
        EXPECT_EQ(record[2], 128);
        // Some phase puts every sample within one count of the sine.
        const auto fits = [&record](double phase) {
            for (std::size_t k = 0; k + 3 < recordSlots; ++k) {
                const double sine = 127.5 + 127.5 * std::sin(2 * std::numbers::pi * (double(k) + phase) / 20);
                if (std::abs(record[3 + k] - sine) > 1)
                    return false;
            }
            return true;
        };
        bool fitted = false;
        for (int step = 0; step < 2000 && !fitted; ++step)
            fitted = fits(step / 100.0);
        EXPECT_TRUE(fitted) << "read " << read << " starts " << record[3] << " " << record[4] << " " << record[5];
    }
}

TEST(SigrokDeviceTest, TheDemoDeviceTakesItsSettingsFromTheDeviceName)
{
    // analog_channels is a scan option of the driver's; the amplitude, which
    // the device lacks, is its channel groups'.
    SigrokDevice demo("demo:analog_channels=2:samplerate=100k:amplitude=5");
    for (int channel = 1; channel <= 2; ++channel) {
        const std::vector<std::int32_t> record = Read(demo, channel);
        EXPECT_EQ(record[0], 100'000);
        EXPECT_EQ(record[1], 10'000);
    }
}

TEST(SigrokDeviceTest, TheSimulatedScopeTakesItsSettingsFromTheDeviceName)
{
    Ds1000zInstrument instrument;
    instrument.SetChannel(1, {true, 1, 0, [](int k) { return k % 100 < 50 ? 0.0 : 2.0; }});
    SigrokDevice device(instrument.DeviceName() + ":CH1.vdiv=2V");
    EXPECT_EQ(Read(device, 1)[1], 20400); // 10.2 divisions of 2 V
    const std::vector<std::string> commands = instrument.Commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), ":CHAN1:SCAL 2.000"), 1);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), ":CHAN2:SCAL 2.000"), 0);

    SigrokDevice refused(instrument.DeviceName() + ":vdiv=3V");
    const std::string message = ReadFailure(refused, 1);
    const std::string expected
        = "QUORVAL_DEVICE=" + instrument.DeviceName() + ":vdiv=3V: vdiv=3V: the device takes 1mV, 2mV, 5mV, 10mV,";
    EXPECT_EQ(message.substr(0, expected.size()), expected);
}

TEST(SigrokDeviceTest, ADeviceWithOneAnalogChannelHasNoChannel2)
{
    SigrokDevice demo("demo:analog_channels=1");
    EXPECT_EQ(Read(demo, 1)[1], 20'000);
    EXPECT_EQ(ReadFailure(demo, 2),
        "QUORVAL_DEVICE=demo:analog_channels=1: the device has 1 analog channel, "
        "so there is no channel 2 to read.");
}

TEST(SigrokDeviceTest, AnAbsentDeviceFailsWithTheRemedyAndIsNotReady)
{
    SigrokDevice absent("hantek-6xxx");
    const std::string expected = "No oscilloscope found for QUORVAL_DEVICE=hantek-6xxx: is it plugged in, and may "
                                 "this user open it (udev rules of libsigrok4)?";
    EXPECT_EQ(ReadFailure(absent, 1).substr(0, expected.size()), expected);
    EXPECT_FALSE(absent.DataReady());
}

TEST(SigrokDeviceTest, AFailedOpenIsNotRescannedAtOnce)
{
    Ds1000zInstrument instrument;
    instrument.IdentifyAs("DS9999Z"); // a model that the driver does not know
    SigrokDevice device(instrument.DeviceName());
    const std::string expected = "No oscilloscope answered at tcp-raw/127.0.0.1/" + std::to_string(instrument.Port())
        + " for QUORVAL_DEVICE=" + instrument.DeviceName()
        + ": is the scope switched on, are its address and port right, and is its raw socket (LXI) port enabled?";
    EXPECT_EQ(ReadFailure(device, 1), expected);
    ASSERT_EQ(instrument.Commands(), std::vector<std::string>{"*IDN?"});
    const int connections = instrument.Connections();
    // The same message, from memory: nothing reaches the instrument.
    EXPECT_EQ(ReadFailure(device, 2), expected);
    EXPECT_FALSE(device.DataReady());
    EXPECT_EQ(instrument.Commands().size(), 1u);
    // cppcheck-suppress knownConditionTrueFalse ; the instrument counts them on threads of its own
    EXPECT_EQ(instrument.Connections(), connections);
}

struct MalformedCase {
    const char* value;
    const char* message;
};

const MalformedCase malformedCases[] = {
    {":conn=x",
        "QUORVAL_DEVICE=\":conn=x\" does not name a device the way sigrok-cli's --driver does (a driver and "
        "its options, e.g. demo or rigol-ds:conn=tcp-raw/192.168.1.5/5555): no driver before the first ':'."},
    {"demo:conn",
        "QUORVAL_DEVICE=\"demo:conn\" does not name a device the way sigrok-cli's --driver does (a driver "
        "and its options, e.g. demo or rigol-ds:conn=tcp-raw/192.168.1.5/5555): the option \"conn\" is not "
        "key=value."},
    {"demo:=5",
        "QUORVAL_DEVICE=\"demo:=5\" does not name a device the way sigrok-cli's --driver does (a driver and "
        "its options, e.g. demo or rigol-ds:conn=tcp-raw/192.168.1.5/5555): the option \"=5\" is not "
        "key=value."},
    {"demo,conn=x",
        "QUORVAL_DEVICE=demo,conn=x: libsigrok has no driver \"demo,conn=x\"; sigrok-cli -L lists its "
        "drivers."},
    {"demo:colour=red",
        "QUORVAL_DEVICE=\"demo:colour=red\" does not name a device the way sigrok-cli's --driver does "
        "(a driver and its options, e.g. demo or rigol-ds:conn=tcp-raw/192.168.1.5/5555): libsigrok "
        "has no option \"colour\"."},
    {"demo:analog_channels=many",
        "QUORVAL_DEVICE=\"demo:analog_channels=many\" does not name a device the way sigrok-cli's --driver does (a "
        "driver and its options, e.g. demo or rigol-ds:conn=tcp-raw/192.168.1.5/5555): \"many\" is no value for the "
        "option \"analog_channels\"."},
    {"demo:.amplitude=2",
        "QUORVAL_DEVICE=\"demo:.amplitude=2\" does not name a device the way sigrok-cli's --driver does (a driver "
        "and its options, e.g. demo or rigol-ds:conn=tcp-raw/192.168.1.5/5555): the option \".amplitude=2\" names no "
        "channel group before its '.'."},
    {"demo:averaging=banana",
        "QUORVAL_DEVICE=\"demo:averaging=banana\" does not name a device the way sigrok-cli's --driver does (a "
        "driver and its options, e.g. demo or rigol-ds:conn=tcp-raw/192.168.1.5/5555): \"banana\" is no value for the "
        "option \"averaging\", which is true or false (yes or no, on or off, 1 or 0)."},
    {"demo:A1.averaging=onion",
        "QUORVAL_DEVICE=\"demo:A1.averaging=onion\" does not name a device the way sigrok-cli's --driver does (a "
        "driver and its options, e.g. demo or rigol-ds:conn=tcp-raw/192.168.1.5/5555): \"onion\" is no value for the "
        "option \"averaging\", which is true or false (yes or no, on or off, 1 or 0)."},
    // 2^32 + 1, which a cast to 32 bits made 1.
    {"demo:analog_channels=4294967297",
        "QUORVAL_DEVICE=\"demo:analog_channels=4294967297\" does not name a device the way sigrok-cli's --driver "
        "does (a driver and its options, e.g. demo or rigol-ds:conn=tcp-raw/192.168.1.5/5555): \"4294967297\" is out "
        "of the range of the option \"analog_channels\", -2147483648 to 2147483647."},
    {"demo:samplerate=-1",
        "QUORVAL_DEVICE=\"demo:samplerate=-1\" does not name a device the way sigrok-cli's --driver does (a driver "
        "and its options, e.g. demo or rigol-ds:conn=tcp-raw/192.168.1.5/5555): \"-1\" is negative, and the option "
        "\"samplerate\" takes no negative value."},
    {"demo:samplerate=99999999999999999999",
        "QUORVAL_DEVICE=\"demo:samplerate=99999999999999999999\" does not name a device the way sigrok-cli's "
        "--driver does (a driver and its options, e.g. demo or rigol-ds:conn=tcp-raw/192.168.1.5/5555): "
        "\"99999999999999999999\" is out of the range of the option \"samplerate\", 0 to 2^64 - 1."},
    {"nosuchscope",
        "QUORVAL_DEVICE=nosuchscope: libsigrok has no driver \"nosuchscope\"; sigrok-cli -L lists its "
        "drivers."},
};

TEST(SigrokDeviceTest, AMalformedValueNamesTheVariable)
{
    for (const MalformedCase& test : malformedCases) {
        SigrokDevice device(test.value);
        EXPECT_EQ(ReadFailure(device, 1), test.message);
        EXPECT_FALSE(device.DataReady()) << test.value;
    }
}

TEST(SigrokDeviceTest, ACaptureBeyondTheBoundFailsAndTheDeviceOpensAgain)
{
    // The demo device paces its 4998 samples as real time: 500 ms at
    // 10 kHz, which the bound of 200 ms cannot hold.
    SigrokDevice slow("demo:samplerate=10k", 200ms);
    ASSERT_TRUE(Within(10s, [&slow] { return slow.DataReady(); })) << "the demo device never opened";
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(ReadFailure(slow, 1), "QUORVAL_DEVICE=demo:samplerate=10k: the device did not answer within 200 ms.");
    EXPECT_LT(SecondsSince(start), 0.7);
    EXPECT_TRUE(Within(10s, [&slow] { return slow.DataReady(); })) << "the demo device did not open again";
}

// A device on the LAN that takes the connection and never answers: a
// listening socket that nobody reads.
class SilentDevice {
public:
    SilentDevice()
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(socket, reinterpret_cast<sockaddr*>(&address), length) == 0 && listen(socket, 4) == 0
            && getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
    }
    SilentDevice(const SilentDevice&) = delete;
    SilentDevice& operator=(const SilentDevice&) = delete;
    ~SilentDevice() { close(socket); }

    int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    int port = 0;
};

TEST(SigrokDeviceTest, ADeviceThatDoesNotAnswerFailsWithinTheBound)
{
    const SilentDevice silent;
    ASSERT_NE(silent.port, 0) << "no listening socket";
    const std::string name = "rigol-ds:conn=tcp-raw/127.0.0.1/" + std::to_string(silent.port);
    SigrokDevice device(name, std::chrono::milliseconds(300));
    // Each call tries afresh, and fails at the bound counted from its start.
    for (int call = 0; call < 2; ++call) {
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(ReadFailure(device, 1), "QUORVAL_DEVICE=" + name + ": the device did not answer within 300 ms.");
        const double waited = SecondsSince(start);
        EXPECT_GE(waited, 0.3) << "call " << call;
        EXPECT_LT(waited, 0.8) << "call " << call;
    }
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(device.DataReady());
    EXPECT_LT(SecondsSince(start), 0.8);
}

// The simulated DS1000Z's channels, as the tests below set them.
Ds1000zInstrument::Channel Square(double low, double high, double voltsPerDivision, double offset)
{
    return {true, voltsPerDivision, offset, [low, high](int k) { return k % 100 < 50 ? low : high; }};
}

struct RecordCase {
    const char* what;
    Ds1000zInstrument::Channel channel;
    std::int32_t fullScale, gndLevel, low, high; // the square's counts
};

// The bytes are the scope's own: 25 a division, 0 V at YREF + YOR. The
// window's 255 counts span 10.2 divisions, centred on the whole division
// nearest the capture's middle at count 128 (a square of 0 V / 2 V at 1 V/div
// lies 50 counts apart, as on the scope).
const RecordCase recordCases[] = {
    // 4.5 V and 5.5 V are 562.5 and 687.5 steps of 8 mV; the scope rounds
    // them to 563 and 688. The middle, 5.004 V, moves to 5 V at count 128.
    {"4.5 V / 5.5 V at 0.2 V/div, offset -5 V (mid-screen)", Square(4.5, 5.5, 0.2, -5), 2040, -497, 66, 191},
    {"0 V / 2 V at 1 V/div", Square(0, 2, 1, 0), 10200, 103, 103, 153},
    {"-1 V / 1 V at 0.5 V/div, offset +0.5 V", Square(-1, 1, 0.5, 0.5), 5100, 128, 78, 178},
    // On the screen (-3.5 V to 4.5 V), near its top; the middle, 3.6 V, moves to 4 V.
    {"3 V / 4.2 V at 1 V/div, offset -0.5 V", Square(3, 4.2, 1, -0.5), 10200, 28, 103, 133},
};

TEST(SigrokDeviceTest, TheSimulatedScopesRecordsHoldItsVoltsAtItsScale)
{
    Ds1000zInstrument instrument;
    for (const RecordCase& test : recordCases) {
        instrument.SetChannel(1, test.channel);
        instrument.SetChannel(2, test.channel);
        // Opened anew: rigol-ds reads the volts per division only as it opens.
        SigrokDevice device(instrument.DeviceName());
        for (int channel = 1; channel <= 2; ++channel) {
            const std::vector<std::int32_t> record = Read(device, channel);
            EXPECT_EQ(record[0], 100'000) << test.what; // 1200 samples over 12 divisions of 1 ms
            EXPECT_EQ(record[1], test.fullScale) << test.what;
            EXPECT_EQ(record[2], test.gndLevel) << test.what;
            for (int k = 0; k < Ds1000zInstrument::waveformBytes; ++k) {
                const std::int32_t count = record[3 + std::size_t(k)];
                ASSERT_EQ(count, k % 100 < 50 ? test.low : test.high) << test.what << ", sample " << k;
                // Back to volts within one count.
                const double volts = (count - record[2]) * record[1] / 255.0 / 1000;
                ASSERT_NEAR(volts, test.channel.signal(k), record[1] / 255.0 / 1000) << test.what;
            }
            for (std::size_t slot = 3 + Ds1000zInstrument::waveformBytes; slot < recordSlots; ++slot)
                ASSERT_EQ(record[slot], untouched) << "slot " << slot;
        }
    }
}

// The volts of a record's sample: the count against GndLevel, in FullScale's
// millivolts over 255 counts.
double VoltsAt(const std::vector<std::int32_t>& record, std::size_t k)
{
    return (record[3 + k] - record[2]) * record[1] / 255.0 / 1000;
}

// The record is the instrument's channel as it is now: its sample rate,
// FullScale for its volts per division (rigol-ds's 10.2 divisions), and every
// sample the volts sent within one count, none clipped.
void ExpectTheChannelAsItIs(const std::vector<std::int32_t>& record, const Ds1000zInstrument& instrument,
    const Ds1000zInstrument::Channel& channel, const std::string& what)
{
    // rigol-ds truncates its quotient of the samples and the sweep's time.
    EXPECT_NEAR(record[0], instrument.SampleRate(), 1) << what;
    EXPECT_EQ(record[1], std::lround(channel.voltsPerDivision * 10200)) << what;
    const double count = record[1] / 255.0 / 1000;
    for (int k = 0; k < instrument.WaveformBytes(); ++k) {
        ASSERT_GT(record[3 + std::size_t(k)], 0) << what << ", sample " << k;
        ASSERT_LT(record[3 + std::size_t(k)], 255) << what << ", sample " << k;
        ASSERT_NEAR(VoltsAt(record, std::size_t(k)), channel.signal(k), count) << what << ", sample " << k;
    }
    for (std::size_t slot = 3 + std::size_t(instrument.WaveformBytes()); slot < recordSlots; ++slot)
        ASSERT_EQ(record[slot], untouched) << what << ", slot " << slot;
}

struct KnobTurn {
    const char* what;
    int channel; // the one read after the turn
    std::function<void(Ds1000zInstrument&)> turn;
    Ds1000zInstrument::Channel expected; // the channel read, as it is after the turn
};

// Knobs turned between reads of one open device, in this order; each read
// has the settings of its moment.
std::vector<KnobTurn> KnobTurns()
{
    const Ds1000zInstrument::Channel squareAt2V = Square(-7, 7, 2, 0);
    const Ds1000zInstrument::Channel stepAt100mV = Square(0, 0.4, 0.1, 0);
    return {
        {"V/div up, 1 V to 2 V, a +-7 V square on the screen", 1,
            [](Ds1000zInstrument& scope) {
                scope.SetChannel(1, Square(-7, 7, 1, 0));
                scope.SetVoltsPerDivision(1, 2);
            },
            squareAt2V},
        {"V/div down, 2 V to 0.1 V, a 0.4 V step", 1,
            [](Ds1000zInstrument& scope) {
                scope.SetChannel(1, Square(0, 0.4, 2, 0));
                scope.SetVoltsPerDivision(1, 0.1);
            },
            stepAt100mV},
        {"time base 1 ms to 10 ms a division", 1, [](Ds1000zInstrument& scope) { scope.SetTimebase(0.01); },
            stepAt100mV},
        {"channel 2 switched on", 2, [](Ds1000zInstrument& scope) { scope.Show(2, true); }, Square(-1, 1, 0.5, 0)},
        {"the offset knob moves the trace up by 2 V", 2,
            [](Ds1000zInstrument& scope) { scope.SetChannel(2, Square(1, 3, 0.5, -2)); }, Square(1, 3, 0.5, -2)},
    };
}

TEST(SigrokDeviceTest, AKnobTurnedBetweenReadsCountsAtTheNextRead)
{
    Ds1000zInstrument instrument;
    instrument.SetChannel(1, Square(0, 2, 1, 0));
    Ds1000zInstrument::Channel off = Square(-1, 1, 0.5, 0);
    off.shown = false;
    instrument.SetChannel(2, off);
    SigrokDevice device(instrument.DeviceName());
    ExpectTheChannelAsItIs(Read(device, 1), instrument, Square(0, 2, 1, 0), "before the knobs");
    EXPECT_NE(ReadFailure(device, 2).find("switched off"), std::string::npos);
    for (const KnobTurn& knob : KnobTurns()) {
        knob.turn(instrument);
        ExpectTheChannelAsItIs(Read(device, knob.channel), instrument, knob.expected, knob.what);
    }
}

// The DS1000, whose bytes libsigrok turns into volts itself with the
// settings it read as it opened.
TEST(SigrokDeviceTest, AKnobTurnedOnTheOlderSeriesCountsAtTheNextRead)
{
    Ds1000zInstrument instrument(Ds1000zInstrument::Series::ds1000);
    instrument.SetChannel(1, Square(-3, 3, 1, 0));
    SigrokDevice device(instrument.DeviceName());
    ExpectTheChannelAsItIs(Read(device, 1), instrument, Square(-3, 3, 1, 0), "at 1 V/div");
    instrument.SetVoltsPerDivision(1, 2);
    ExpectTheChannelAsItIs(Read(device, 1), instrument, Square(-3, 3, 2, 0), "turned to 2 V/div");
    instrument.SetChannel(1, Square(-0.5, 0.5, 2, 0));
    instrument.SetVoltsPerDivision(1, 0.2);
    ExpectTheChannelAsItIs(Read(device, 1), instrument, Square(-0.5, 0.5, 0.2, 0), "turned to 0.2 V/div");
}

// At the same settings the ground level stays where the first read put it,
// though the trace's middle crosses half a division and a DC level moves.
TEST(SigrokDeviceTest, TheSameSettingsKeepTheGroundLevel)
{
    Ds1000zInstrument instrument;
    const Ds1000zInstrument::Channel traces[] = {
        Square(-0.55, 1.45, 1, 0),
        Square(-0.45, 1.55, 1, 0),
        Square(0.3, 0.3, 1, 0),
        Square(0.7, 0.7, 1, 0),
        Square(-2, 2.5, 1, 0),
    };
    SigrokDevice device(instrument.DeviceName());
    std::int32_t groundLevel = 0;
    for (const Ds1000zInstrument::Channel& trace : traces) {
        instrument.SetChannel(1, trace);
        const std::vector<std::int32_t> record = Read(device, 1);
        ExpectTheChannelAsItIs(record, instrument, trace, "a trace at the same settings");
        if (groundLevel == 0)
            groundLevel = record[2];
        EXPECT_EQ(record[2], groundLevel) << "from " << trace.signal(0) << " V to " << trace.signal(99) << " V";
    }
}

TEST(SigrokDeviceTest, AWaveformSentInPiecesGivesTheSameRecord)
{
    Ds1000zInstrument instrument;
    instrument.SetChannel(1, Square(0, 2, 1, 0));
    SigrokDevice device(instrument.DeviceName());
    const std::vector<std::int32_t> whole = Read(device, 1);
    instrument.SendDataInPieces(100); // 13 pieces, 5 ms apart
    EXPECT_EQ(Read(device, 1), whole);
}

TEST(SigrokDeviceTest, AChannelSwitchedOffOnTheScopeIsNotReadNorSwitchedOn)
{
    Ds1000zInstrument instrument;
    instrument.SetChannel(1, Square(0, 2, 1, 0));
    Ds1000zInstrument::Channel off = Square(0, 2, 1, 0);
    off.shown = false;
    instrument.SetChannel(2, off);
    SigrokDevice device(instrument.DeviceName());
    EXPECT_EQ(ReadFailure(device, 2),
        "QUORVAL_DEVICE=" + instrument.DeviceName()
            + ": its channel CH2 is switched off on the device; switch it on there to read it.");
    instrument.ClearLog();
    EXPECT_EQ(Read(device, 1)[3], 103);
    const std::vector<std::string> commands = instrument.Commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), ":CHAN2:DISP ON"), 0);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), ":WAV:SOUR CHAN2"), 0);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), ":WAV:DATA?"), 1);
}

TEST(SigrokDeviceTest, ASuccessfulReadWritesNothingToStderr)
{
    Ds1000zInstrument instrument;
    SigrokDevice device(instrument.DeviceName());
    testing::internal::CaptureStderr();
    std::fputs("mark\n", stderr); // shows that the capture works
    Read(device, 1);
    Read(device, 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "mark\n");
}

TEST(SigrokDeviceTest, ASilentWaveformFailsWithinTheBoundAndTheDeviceOpensAfresh)
{
    Ds1000zInstrument instrument;
    instrument.SetChannel(1, Square(0, 2, 1, 0));
    SigrokDevice device(instrument.DeviceName(), 1s);
    ExpectASilenceToFailAtTheBound(instrument, device, ":WAV:DATA?", 1s);
    const int connections = instrument.Connections();
    EXPECT_EQ(Read(device, 1)[3], 103);
    EXPECT_EQ(instrument.Connections(), connections + 2) << "not opened afresh (a scan and an open)";
}

double ProcessCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The connection is dropped at each of these commands in turn: as the
// settings are read, at the capture's start, and during the waveform's
// transfer. The read fails at once, saying so, without spinning (its CPU is
// counted up to the end of the next read, which works).
TEST(SigrokDeviceTest, ADroppedConnectionFailsTheReadAtOnceAndTheNextReadWorks)
{
    Ds1000zInstrument instrument;
    instrument.SetChannel(1, Square(0, 2, 1, 0));
    SigrokDevice device(instrument.DeviceName());
    EXPECT_EQ(Read(device, 1)[3], 103);
    for (const char* command : {":CHAN2:SCAL?", ":RUN", ":WAV:YINC?", ":WAV:DATA?"}) {
        instrument.CloseAt(command);
        const Clock::time_point start = Clock::now();
        const double cpuBefore = ProcessCpuSeconds();
        const std::string failure = ReadFailure(device, 1);
        EXPECT_LT(SecondsSince(start), 1.5) << command;
        EXPECT_EQ(
            failure.rfind("QUORVAL_DEVICE=" + instrument.DeviceName() + ": the device closed the connection", 0), 0u)
            << command << ": " << failure;
        instrument.ClearFaults();
        EXPECT_EQ(Read(device, 1)[3], 103) << "the read after the connection was dropped at " << command;
        EXPECT_LT(ProcessCpuSeconds() - cpuBefore, 0.5) << command;
    }
}

// The threads of the process now, as the kernel counts them.
int ThreadCount()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0)
            return std::stoi(line.substr(8));
    ADD_FAILURE() << "no thread count in /proc/self/status";
    return -1;
}

// Waits until the process has no more threads than `count`: the module
// left none behind.
void ExpectNoThreadLeft(int count)
{
    if (!Within(10s, [count] { return ThreadCount() <= count; }))
        ADD_FAILURE() << "threads were left: " << ThreadCount() << " threads, not " << count;
}

// Whether the process has a child that is not reaped, running or not: a
// helper left behind.
bool AChildIsLeft()
{
    const pid_t child = waitpid(-1, nullptr, WNOHANG);
    return !(child < 0 && errno == ECHILD);
}

// A scope pulled off the network takes the connection and never answers nor
// closes it. The read fails at the bound, and once the scope is back the
// next read opens the device afresh, in a new helper; nothing of the helper
// that waited is left.
TEST(SigrokDeviceTest, AVanishedScopeFailsAtTheBoundAndIsOpenedAfreshOnceBack)
{
    EXPECT_TRUE(SigrokDevice("demo").DataReady()); // libsigrok's own threads, if any, started
    const int threads = ThreadCount();
    {
        Ds1000zInstrument instrument;
        instrument.SetChannel(1, Square(0, 2, 1, 0));
        SigrokDevice device(instrument.DeviceName(), 1s);
        EXPECT_EQ(Read(device, 1)[3], 103);
        instrument.Vanish();
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(ReadFailure(device, 1),
            "QUORVAL_DEVICE=" + instrument.DeviceName() + ": the device did not answer within 1000 ms.");
        const double waited = SecondsSince(start);
        EXPECT_GE(waited, 1.0);
        EXPECT_LT(waited, 1.5);
        instrument.ComeBack();
        EXPECT_EQ(Read(device, 1)[3], 103);
    }
    ExpectNoThreadLeft(threads);
    EXPECT_FALSE(AChildIsLeft());
}

// A device whose last read got stuck inside the driver does not hinder the
// opening, reading and closing of other devices, of the same driver or
// another, and its object ends at once.
TEST(SigrokDeviceTest, TwoDevicesInOneProcessWhileOneIsStuck)
{
    Ds1000zInstrument stuckScope;
    Ds1000zInstrument otherScope;
    stuckScope.SetChannel(1, Square(0, 2, 1, 0));
    otherScope.SetChannel(1, Square(0, 2, 1, 0));
    auto stuck = std::make_unique<SigrokDevice>(stuckScope.DeviceName(), std::chrono::seconds(2));
    EXPECT_EQ(Read(*stuck, 1)[3], 103);
    const int threads = ThreadCount();
    stuckScope.SilenceAt(":WAV:DATA?");
    EXPECT_NE(ReadFailure(*stuck, 1).find("did not answer"), std::string::npos);
    {
        SigrokDevice second(otherScope.DeviceName());
        SigrokDevice demo("demo");
        EXPECT_EQ(Read(second, 1)[3], 103);
        EXPECT_EQ(Read(demo, 1)[1], 20'000);
    }
    const Clock::time_point start = Clock::now();
    stuck.reset();
    EXPECT_LT(SecondsSince(start), 0.5);
    SigrokDevice third(otherScope.DeviceName());
    EXPECT_EQ(Read(third, 1)[3], 103);
    stuckScope.Answer();
    ExpectNoThreadLeft(threads);
    EXPECT_EQ(Read(third, 1)[3], 103);
}

// Whether the descriptor is open, and is still the file that was opened.
bool StillTheFile(int descriptor, const std::string& path)
{
    std::array<char, 256> target{};
    const std::string link = "/proc/self/fd/" + std::to_string(descriptor);
    return fcntl(descriptor, F_GETFD) != -1 && readlink(link.c_str(), target.data(), target.size() - 1) > 0
        && path == target.data();
}

// Each device is closed once. A device of the same driver ended between
// another's opening and end leaves the descriptors of the program alone: the
// file opened in between, which may get the number of the first device's
// socket, is still open after both have ended.
TEST(SigrokDeviceTest, TheEndOfTwoDevicesLeavesAFileOpenedBetweenThemOpen)
{
    Ds1000zInstrument firstScope;
    Ds1000zInstrument secondScope;
    auto first = std::make_unique<SigrokDevice>(firstScope.DeviceName());
    auto second = std::make_unique<SigrokDevice>(secondScope.DeviceName());
    Read(*first, 1);
    Read(*second, 1);
    first.reset();
    const std::string path = testing::TempDir() + "between-two-devices";
    const int file = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    second.reset();
    EXPECT_TRUE(StillTheFile(file, path)) << "descriptor " << file;
    close(file);
    unlink(path.c_str());
}

// The connection is dropped at the waveform, and then the scope goes
// silent: the next call fails within the bound counted from its start,
// without first waiting for what the drop left to finish.
TEST(SigrokDeviceTest, ASilenceAfterADroppedConnectionFailsWithinTheBoundFromTheCall)
{
    Ds1000zInstrument instrument;
    instrument.SetChannel(1, Square(0, 2, 1, 0));
    SigrokDevice device(instrument.DeviceName(), 2s);
    EXPECT_EQ(Read(device, 1)[3], 103);
    instrument.CloseAt(":WAV:DATA?");
    EXPECT_NE(ReadFailure(device, 1).find("closed the connection"), std::string::npos);
    instrument.ClearFaults();
    instrument.Vanish();
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(ReadFailure(device, 1),
        "QUORVAL_DEVICE=" + instrument.DeviceName() + ": the device did not answer within 2000 ms.");
    const double waited = SecondsSince(start);
    EXPECT_GE(waited, 2.0);
    EXPECT_LT(waited, 2.6);
}

// The name's settings are set at the device's first opening only. A knob
// turned on the scope since is kept when the device is opened again after a
// failed read.
TEST(SigrokDeviceTest, TheReopeningAfterAFailureKeepsAKnobTurnedSince)
{
    Ds1000zInstrument instrument;
    instrument.SetChannel(1, Square(0, 2, 1, 0));
    SigrokDevice device(instrument.DeviceName() + ":CH1.vdiv=2V");
    EXPECT_EQ(Read(device, 1)[1], 20400);
    instrument.SetVoltsPerDivision(1, 0.5);
    instrument.CloseAt(":WAV:DATA?");
    EXPECT_NE(ReadFailure(device, 1).find("closed the connection"), std::string::npos);
    instrument.ClearFaults();
    EXPECT_EQ(Read(device, 1)[1], 5100);
    const std::vector<std::string> commands = instrument.Commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), ":CHAN1:SCAL 2.000"), 1);
}

struct TimebaseCase {
    double secondsPerDivision;
    const char* refusal; // null for a read: two sweeps of 12 divisions fit the bound
};

// At 50 ms a division and slower rigol-ds waits for the scope's trigger,
// which comes once a sweep. A read whose two sweeps fit the bound of 5 s is
// taken within it; a slower time base fails at once, saying why.
TEST(SigrokDeviceTest, ASlowTimeBaseIsReadWithinTheBoundOrRefusedAtOnce)
{
    const TimebaseCase cases[] = {
        {0.05, nullptr},
        {0.2, nullptr},
        {0.5, "its time base of 500 ms a division makes a sweep of 6000 ms, and a read may wait for two of them"},
        {2, "its time base of 2000 ms a division makes a sweep of 24000 ms"},
    };
    Ds1000zInstrument instrument;
    instrument.SetChannel(1, Square(0, 2, 1, 0));
    SigrokDevice device(instrument.DeviceName());
    for (const TimebaseCase& test : cases) {
        instrument.SetTimebase(test.secondsPerDivision);
        const Clock::time_point start = Clock::now();
        if (!test.refusal) {
            ExpectTheChannelAsItIs(Read(device, 1), instrument, Square(0, 2, 1, 0), "a slow time base");
            EXPECT_LT(SecondsSince(start), 5.0) << test.secondsPerDivision;
        } else {
            const std::string failure = ReadFailure(device, 1);
            EXPECT_NE(failure.find(test.refusal), std::string::npos) << failure;
            EXPECT_LT(SecondsSince(start), 1.0) << test.secondsPerDivision;
        }
    }
}

// The time left of the call, not the whole bound: the scope holds its answer
// to a setting for 1.5 s as the device is opened for the read, so that two
// sweeps of 200 ms a division (4.8 s), which fit the bound of 5 s, no longer
// fit what is left. The read is refused as soon as the answer comes.
TEST(SigrokDeviceTest, ASlowTimeBaseIsRefusedWhenItsSweepsExceedTheTimeLeft)
{
    Ds1000zInstrument instrument;
    instrument.SetChannel(1, Square(0, 2, 1, 0));
    instrument.SetTimebase(0.2);
    SigrokDevice device(instrument.DeviceName());
    ASSERT_TRUE(device.DataReady());
    instrument.SilenceAt(":CHAN1:SCAL?");
    std::thread answering([&instrument] {
        std::this_thread::sleep_for(1500ms);
        instrument.Answer();
    });
    const Clock::time_point start = Clock::now();
    const std::string failure = ReadFailure(device, 1);
    const double waited = SecondsSince(start);
    answering.join();
    EXPECT_NE(failure.find("its time base of 200 ms a division makes a sweep of 2400 ms, and a read may wait for two "
                           "of them, longer than the "),
        std::string::npos)
        << failure;
    EXPECT_NE(failure.find(" left of the read's 5000 ms"), std::string::npos) << failure;
    EXPECT_LT(waited, 4.0);
}

struct NonsenseCase {
    Ds1000zInstrument::Series series;
    const char* query;
    const char* answer;
    const char* failure; // what the failure says; null for a read whose record is the scope's own
};

constexpr auto ds1000z = Ds1000zInstrument::Series::ds1000z;
constexpr auto ds1000 = Ds1000zInstrument::Series::ds1000;

// Answers of a scope that a driver takes as numbers. The DS1000 asks for no
// increment nor origin: libsigrok scales its bytes with the V/div and the
// offset it read as it opened the device.
const NonsenseCase nonsenseCases[] = {
    {ds1000z, ":CHAN1:SCAL?", "0", "the device gave CH1 a scale of 0 V/div."},
    {ds1000z, ":CHAN1:SCAL?", "-1", "the device gave CH1 a scale of -1 V/div."},
    {ds1000z, ":CHAN1:SCAL?", "nan", "the device gave CH1 a scale of nan V/div."},
    {ds1000z, ":CHAN1:SCAL?", "inf", "the device gave CH1 a scale of inf V/div."},
    {ds1000z, ":CHAN1:SCAL?", "1e300", "the device gave CH1 a scale of 1e300 V/div."}, // beyond a float
    {ds1000z, ":CHAN1:SCAL?", "", "the device gave CH1 no number for a scale (:CHAN1:SCAL? answered \"\")."},
    // The driver's opening fails.
    {ds1000z, ":CHAN1:SCAL?", "banana", "could not be opened"},
    {ds1000z, ":CHAN1:SCAL?", "1", nullptr},
    {ds1000z, ":CHAN1:SCAL?", " +1.0E+00", nullptr},
    {ds1000z, ":CHAN2:SCAL?", "0", nullptr}, // the other channel's
    {ds1000z, ":CHAN1:OFFS?", "nan", "the device gave CH1 an offset of nan V."},
    {ds1000z, ":WAV:YINC?", "nan", "the device gave CH1 an increment (YINC) of nan V."},
    {ds1000z, ":WAV:YINC?", "-0.04", "the device gave CH1 an increment (YINC) of -0.04 V."},
    {ds1000z, ":WAV:YINC?", "0", "the device gave CH1 an increment (YINC) of 0 V."},
    {ds1000z, ":WAV:YINC?", "garbage",
        "the device gave CH1 no number for an increment (YINC) (:WAV:YINC? answered \"garbage\")."},
    {ds1000z, ":WAV:YINC?", "", "the device gave CH1 no number for an increment (YINC) (:WAV:YINC? answered \"\")."},
    {ds1000z, ":WAV:YOR?", "1e300", "the device gave CH1 an origin (YOR) of 1e300."},
    {ds1000z, ":WAV:YOR?", "1e30", "the device gave CH1 a ground level of "},
    {ds1000z, ":TIM:SCAL?", "nan", "the device gave a time base of nan s/div."},
    {ds1000z, ":TIM:SCAL?", "-1", "the device gave a time base of -1 s/div."},
    {ds1000z, ":TIM:SCAL?", "0", "the device gave a time base of 0 s/div."},
    // 1200 samples over 12 ns: 100 GHz.
    {ds1000z, ":TIM:SCAL?", "1e-12",
        "the device gave CH1 a sample rate of 1e+14 Hz, which a record's 32-bit slot "
        "cannot hold."},
    {ds1000z, ":TIM:SCAL?", "0.001", nullptr},
    {ds1000, ":CHAN1:SCAL?", "0", "the device gave CH1 a scale of 0 V/div."},
    {ds1000, ":CHAN1:SCAL?", "-1", "the device gave CH1 a scale of -1 V/div."},
    {ds1000, ":CHAN1:SCAL?", "1", nullptr},
    {ds1000, ":CHAN1:OFFS?", "1e300", "the device gave CH1 an offset of 1e300 V."},
    {ds1000, ":TIM:SCAL?", "nan", "the device gave a time base of nan s/div."},
    {ds1000, ":TIM:SCAL?", "-1", "the device gave a time base of -1 s/div."},
};

TEST(SigrokDeviceTest, AScopesNonsenseAnswerFailsTheReadNamingItAndSenseIsReadRight)
{
    std::vector<std::int32_t> records[2]; // each series' own, at 1 V/div and 1 ms/div
    for (const NonsenseCase& test : nonsenseCases) {
        const std::string row = std::string(test.query) + " answered \"" + test.answer + "\"";
        Ds1000zInstrument instrument(test.series);
        instrument.SetChannel(1, Square(0, 2, 1, 0));
        std::vector<std::int32_t>& own = records[test.series == ds1000 ? 1 : 0];
        if (own.empty()) {
            SigrokDevice device(instrument.DeviceName());
            own = Read(device, 1);
        }
        instrument.AnswerWith(test.query, test.answer);
        SigrokDevice device(instrument.DeviceName(), 2s);
        if (!test.failure) {
            EXPECT_EQ(Read(device, 1), own) << row;
            continue;
        }
        const std::string failure = ReadFailure(device, 1);
        EXPECT_NE(failure.find("QUORVAL_DEVICE=" + instrument.DeviceName()), std::string::npos)
            << row << ": " << failure;
        EXPECT_NE(failure.find(test.failure), std::string::npos) << row << ": " << failure;
    }
}

// A scope restarted between two reads, in both series: the device is opened
// again at the next read anyway, so that read works. The DS1000's close
// writes to the dropped connection first (SIGPIPE would end the process).
TEST(SigrokDeviceTest, AnInstrumentRestartedBetweenReadsIsReadAtTheNextRead)
{
    for (const Ds1000zInstrument::Series series :
        {Ds1000zInstrument::Series::ds1000z, Ds1000zInstrument::Series::ds1000}) {
        Ds1000zInstrument instrument(series);
        instrument.SetChannel(1, Square(0, 2, 1, 0));
        SigrokDevice device(instrument.DeviceName(), 2s);
        ExpectTheChannelAsItIs(Read(device, 1), instrument, Square(0, 2, 1, 0), "before the restart");
        instrument.Restart();
        ExpectTheChannelAsItIs(Read(device, 1), instrument, Square(0, 2, 1, 0), "after the restart");
    }
}

} // namespace
