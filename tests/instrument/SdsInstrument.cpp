// A Siglent SDS1000X-E, SDS1000X or SDS1000DL as libsigrok's siglent-sds
// driver (0.5.2) reads it: see SdsInstrument.h.
#include "SdsInstrument.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A sample byte counts 25 steps in a division: at 1 V/div and offset 0, a 2 V signal is sent as
// 50.
constexpr int bytesPerDivision = 25;
constexpr int triggerArmed = 8192; // the event register's bit 13
constexpr int newWaveform = 1;     // its bit 0

// The channel number of "Cn:...", or 0.
int ChannelOf(const std::string& command)
{
    // Accepts "C1:" to "C4:" whatever channelCount is, so callers that answer a channel still
    // check the number against it.
    if (command.size() < 3 || command[0] != 'C' || command[1] < '1' || command[1] > '4' || command[2] != ':')
        return 0;
    return command[1] - '0';
}

template <typename Value> void Put(std::string& bytes, std::size_t at, Value value)
{
    // Copies the value's bytes in the host's order over bytes already there; the string must reach
    // at + sizeof value.
    std::memcpy(bytes.data() + at, &value, sizeof value); // little-endian, as COMM_ORDER says
}

} // namespace

SdsInstrument::SdsInstrument(Series series, int port)
    : ScpiInstrument("siglent-sds", 2, ModelOf(series), port)
    , series(series)
{
    // Listen() comes last so that connection threads, which call OwnReply(), find series and the
    // sweep clock set.
    Listen();
}

SdsInstrument::~SdsInstrument()
{
    // Connection threads call OwnReply(), which reads this class's members, so serving stops
    // before they are destroyed.
    StopServing();
}

double SdsInstrument::SampleRate() const
{
    const std::scoped_lock hold(lock);
    // At the start: 14000 / (14 * 0.001 s) = 1,000,000 samples a second.
    return memoryDepth / (divisions * timebase);
}

bool SdsInstrument::IsWaveformQuery(const std::string& command) const
{
    // substr(2) keeps the colon: "C1:WF? ALL" gives ":WF? ALL".
    return ChannelOf(command) != 0 && command.substr(2) == ":WF? ALL";
}

std::string SdsInstrument::ModelOf(Series series)
{
    switch (series) {
    case Series::sds1000x:
        return "SDS1202X";
    case Series::sds1000dl:
        return "SDS1202DL";
    case Series::sds1000xe:
        break;
    }
    return "SDS1202X-E";
}

std::string SdsInstrument::OwnReply(const std::string& command)
{
    if (command == "*IDN?")
        return "Siglent Technologies," + model + ",SDSMMEBC0R0001,1.3.27\n";
    // A channel past channelCount, such as "C3:VDIV?" on this two-channel scope, falls through to
    // the checks below and gets no reply.
    if (const int number = ChannelOf(command); number >= 1 && number <= channelCount)
        return ChannelReply(ChannelAt(number), command.substr(3));
    if (command == ":TDIV?")
        return Number(timebase) + "\n";
    if (command == "SANU? C1") {
        // "%e" gives "1.400000e+04" here; the other series answer "14.00Kpts".
        if (series == Series::sds1000xe)
            return Number(memoryDepth) + "\n";
        char points[32];
        std::snprintf(points, sizeof points, "%.2fKpts\n", memoryDepth / 1000.0);
        return points;
    }
    if (command == "TRSE?")
        return "EDGE,SR,C1,HT,OFF\n";
    if (command == ":INR?")
        return EventRegister();
    // Restarts the sweep clock and caps the sweeps at one from now; the command itself gets no
    // reply.
    if (command == "ARM") {
        single = true;
        sweepsFrom = std::chrono::steady_clock::now();
        events |= triggerArmed;
    }
    return ""; // CHDR OFF, WFSU SP,0,TYPE,1, ACQW SAMPLING
}

std::string SdsInstrument::EventRegister()
{
    // Sweeps ended by then since sweepsFrom: one at most after ARM.
    const auto SweepsEnded = [this](std::chrono::steady_clock::time_point then) {
        const std::chrono::duration<double> since = then - sweepsFrom;
        // A sweep is 14 divisions; a read before sweepsFrom counts 0 sweeps.
        const auto ended = std::floor(std::max(since.count(), 0.0) / (divisions * timebase));
        return single ? std::min(ended, 1.0) : ended;
    };
    const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    // Bit 0 is set only if a sweep ended between the last read and now: with 1 ms/div, reads at 10
    // ms and 30 ms count 0 and 2 sweeps ended.
    if (SweepsEnded(now) > SweepsEnded(registerRead))
        events |= newWaveform;
    registerRead = now;
    const int read = events;
    // Reading clears every bit, so each bit is reported to one ":INR?" only.
    events = 0;
    return std::to_string(read) + "\n";
}

std::string SdsInstrument::ChannelReply(Channel& channel, const std::string& what)
{
    if (what == "TRA?")
        return channel.shown ? "ON\n" : "OFF\n";
    // The setting commands change the channel and fall through to an empty reply, as the scope
    // answers none.
    if (what == "TRA ON")
        channel.shown = true;
    if (what == "TRA OFF")
        channel.shown = false;
    if (what == "ATTN?")
        return Number(1) + "\n";
    if (what == "VDIV?")
        return Number(channel.voltsPerDivision) + "\n";
    if (what.rfind("VDIV ", 0) == 0)
        channel.voltsPerDivision = std::atof(what.c_str() + 5);
    if (what == "OFST?")
        return Number(channel.offset) + "\n";
    if (what == "CPL?")
        return "D1M\n";
    if (what == "TRSL?")
        return "POS\n";
    if (what == "TRLV?")
        return Number(0) + "\n";
    if (what == "WF? ALL")
        return Waveform(channel);
    return "";
}

// The descriptor's fields as the scope fills them (a LeCroy WAVEDESC of
// 346 bytes, little-endian); the driver reads only the two lengths.
std::string SdsInstrument::Waveform(const Channel& channel) const
{
    // Fields not written stay zero.
    std::string descriptor(descriptorBytes, '\0');
    std::memcpy(descriptor.data(), "WAVEDESC", 8);
    std::memcpy(descriptor.data() + 16, "WAVEACE", 7);
    Put(descriptor, 32, std::int16_t(0));                                     // COMM_TYPE: bytes
    Put(descriptor, 34, std::int16_t(1));                                     // COMM_ORDER: low byte first
    Put(descriptor, 36, std::int32_t(descriptorBytes));                       // WAVE_DESCRIPTOR
    Put(descriptor, 60, std::int32_t(memoryDepth));                           // WAVE_ARRAY_1: the data's bytes
    std::memcpy(descriptor.data() + 76, "Siglent SDS", 11);                   // INSTRUMENT_NAME
    Put(descriptor, 116, std::int32_t(memoryDepth));                          // WAVE_ARRAY_COUNT
    // Gain times a byte gives the volts before the offset is taken off: 1 V/div gives 0.04 V a
    // byte.
    Put(descriptor, 156, float(channel.voltsPerDivision / bytesPerDivision)); // VERTICAL_GAIN
    Put(descriptor, 160, float(channel.offset));                              // VERTICAL_OFFSET
    // 14 * 0.001 / 14000 = 1 µs between samples.
    Put(descriptor, 176, float(divisions * timebase / memoryDepth));          // HORIZ_INTERVAL
    // The trigger sits mid-screen: -7 ms at 1 ms/div.
    Put(descriptor, 180, double(-divisions * timebase / 2));                  // HORIZ_OFFSET
    Put(descriptor, 328, float(1));                                           // PROBE_ATT
    std::string data;
    data.reserve(memoryDepth);
    for (int k = 0; k < memoryDepth; ++k) {
        // At 0.5 V/div and offset 0.5 V, a 1 V signal gives (1 + 0.5) * 25 / 0.5 = 75; values
        // beyond a signed byte's range are clamped.
        const double byte
            = std::round((channel.signal(k) + channel.offset) * bytesPerDivision / channel.voltsPerDivision);
        data.push_back(static_cast<char>(static_cast<std::int8_t>(std::clamp(byte, -128.0, 127.0))));
    }
    char header[16];
    // Nine digits of length follow "#9": 346 + 14000 gives "#9000014346".
    std::snprintf(header, sizeof header, "#9%09zu", descriptor.size() + data.size());
    return "ALL," + std::string(header) + descriptor + data + "\n\n";
}
