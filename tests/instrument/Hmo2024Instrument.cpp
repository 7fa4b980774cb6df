// The imitated Hameg HMO2024: its answers to libsigrok 0.5.2's hameg-hmo
// driver (Hmo2024Instrument.h).
#include "Hmo2024Instrument.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// The channel number of ":CHANn:..." or ":PROBn:...", or 0.
int ChannelOf(const std::string& command, const std::string& prefix)
{
    // Needs `prefix` at position 0 and then a digit 1 to 4: ":PROB2:SET:ATT:UNIT?" with ":PROB"
    // gives 2; a digit outside that range, or nothing after the prefix, gives 0.
    if (command.rfind(prefix, 0) != 0 || command.size() <= prefix.size())
        return 0;
    const char digit = command[prefix.size()];
    return digit >= '1' && digit <= '4' ? digit - '0' : 0;
}

} // namespace

Hmo2024Instrument::Hmo2024Instrument(int port)
    : ScpiInstrument("hameg-hmo", 4, "HMO2024", port)
{
    // Channels 3 and 4 start hidden.
    channels[2].shown = channels[3].shown = false; // CH1 and CH2 on the screen
    // Serving starts after construction, so connection threads reach this class's overrides.
    Listen();
}

Hmo2024Instrument::~Hmo2024Instrument()
{
    // Joins the connection threads while this class's overrides and fields still exist.
    StopServing();
}

double Hmo2024Instrument::SampleRate() const
{
    const std::scoped_lock hold(lock);
    // At 1 ms/div: 2000 / (10 * 0.001) = 200000 samples a second.
    return waveformSamples / (divisions * timebase);
}

bool Hmo2024Instrument::IsWaveformQuery(const std::string& command) const
{
    // Serve passes whole lines, so a line that ends in ":CHANn:DATA?" counts, whatever settings
    // come before it.
    return command.size() >= 6 && command.compare(command.size() - 6, 6, ":DATA?") == 0;
}

// The driver sends a line of several commands, ";"-separated, for each
// waveform; each is carried out in turn and the replies follow one another.
std::string Hmo2024Instrument::OwnReply(const std::string& line)
{
    // "A;B" gives the reply to "A" followed by the reply to "B". An empty piece, as after a
    // trailing ";", adds nothing, since ReplyToOne answers unknown commands with an empty reply.
    std::string reply;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = line.find(';', start);
        reply += ReplyToOne(line.substr(start, end - start));
        if (end == std::string::npos)
            return reply;
        start = end + 1;
    }
}

std::string Hmo2024Instrument::ReplyToOne(const std::string& command)
{
    if (command == "*IDN?")
        return "HAMEG," + model + ",013456789,05.886\n";
    if (command == "*OPC?")
        return "1\n";
    // The remainder after ":CHANn", e.g. ":DATA?", goes to ChannelReply.
    if (const int number = ChannelOf(command, ":CHAN"); number != 0)
        return ChannelReply(ChannelAt(number), command.substr(6));
    if (ChannelOf(command, ":PROB") != 0 && command.substr(6) == ":SET:ATT:UNIT?")
        return "V\n";
    if (command.rfind(":LOG", 0) == 0 && command.find(":STAT?") != std::string::npos)
        return "0\n"; // the logic channels, all off
    if (command == ":POD1:STAT?")
        return "0\n";
    if (command == ":POD1:THR?")
        return "TTL\n";
    if (command == ":TIM:SCAL?")
        return Number(timebase) + "\n";
    // The time base changes here, and later queries and blocks use the new value.
    if (command.rfind(":TIM:SCAL ", 0) == 0) // as libsigrok sets it: ":TIM:SCAL 2.000000E-03"
        timebase = std::atof(command.c_str() + 10);
    if (command == ":TIM:DIV?")
        return std::to_string(divisions) + "\n";
    if (command == ":TIM:POS?")
        return Number(0) + "\n";
    if (command == ":TRIG:A:SOUR?")
        return "CH1\n";
    if (command == ":TRIG:A:EDGE:SLOP?")
        return "POS\n";
    if (command == ":TRIG:A:PATT:SOUR?")
        return "\"XXXXXXXXXXXX\"\n";
    if (command == ":ACQ:HRES?" || command == ":ACQ:PEAK?")
        return "OFF\n";
    // The same value as SampleRate, computed without taking the lock again, since it is already
    // held.
    if (command == ":ACQ:SRAT?")
        return Number(waveformSamples / (divisions * timebase)) + "\n";
    // The order is kept and applies to every later ":DATA?" on any connection.
    if (command == ":FORM:BORD MSBF" || command == ":FORM:BORD LSBF")
        mostSignificantFirst = command == ":FORM:BORD MSBF";
    return ""; // :FORM REAL,32
}

std::string Hmo2024Instrument::ChannelReply(Channel& channel, const std::string& what)
{
    if (what == ":STAT?")
        return channel.shown ? "1\n" : "0\n";
    if (what == ":STAT 1" || what == ":STAT 0")
        channel.shown = what == ":STAT 1";
    if (what == ":SCAL?")
        return Number(channel.voltsPerDivision) + "\n";
    if (what.rfind(":SCAL ", 0) == 0) // as libsigrok sets it: ":CHAN1:SCAL 2.000000E+00"
        channel.voltsPerDivision = std::atof(what.c_str() + 6);
    // The offset in divisions: 1 V at 0.5 V/div answers 2.
    if (what == ":POS?")
        return Number(channel.offset / channel.voltsPerDivision) + "\n";
    if (what == ":COUP?")
        return "DCL\n"; // DC, 1 MOhm
    if (what == ":DATA?")
        return Block(channel);
    return "";
}

std::string Hmo2024Instrument::Block(const Channel& channel) const
{
    // The screen's volts after its offset: at 1 V/div with offset 1 V, top is 3 V and bottom -5 V.
    const double top = screenDivisions / 2.0 * channel.voltsPerDivision - channel.offset;
    const double bottom = -screenDivisions / 2.0 * channel.voltsPerDivision - channel.offset;
    std::string bytes;
    for (int k = 0; k < waveformSamples; ++k) {
        const auto volts = std::bit_cast<std::uint32_t>(static_cast<float>(std::clamp(channel.signal(k), bottom, top)));
        for (int byte = 0; byte < 4; ++byte) {
            // MSBF takes shifts 24, 16, 8, 0 and LSBF takes 0, 8, 16, 24 for each sample's four
            // bytes.
            const int shift = 8 * (mostSignificantFirst ? 3 - byte : byte);
            bytes.push_back(static_cast<char>((volts >> shift) & 0xff));
        }
    }
    char header[16];
    // "#", the count's number of digits, then the count: 2000 samples * 4 bytes gives "#48000".
    std::snprintf(header, sizeof header, "#%zu%zu", std::to_string(bytes.size()).size(), bytes.size());
    return header + bytes + "\n";
}
