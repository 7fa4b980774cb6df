// The imitated DLM2024: the commands of libsigrok 0.5.2's yokogawa-dlm driver
// (src/hardware/yokogawa-dlm/protocol_wrappers.c) and the scope's answers.
#include "Dlm2024Instrument.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace {

// "1.000E-03": the NR3 form of the scope's answers. yokogawa-dlm parses the
// V/div and time base apart at the 'E', into a buffer of 9 characters.
std::string Nr3(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3E", value);
    return text;
}

// The channel number of ":CHANNELn:...", or 0.
int ChannelOf(const std::string& command)
{
    constexpr std::size_t prefix = 8; // ":CHANNEL"
    if (command.rfind(":CHANNEL", 0) != 0 || command.size() <= prefix || command[prefix] < '1' || command[prefix] > '4')
        return 0;
    return command[prefix] - '0';
}

// The bit number of ":LOGIC:PODA:BITn:...", or 0.
int BitOf(const std::string& command)
{
    constexpr std::size_t prefix = 15; // ":LOGIC:PODA:BIT"
    if (command.rfind(":LOGIC:PODA:BIT", 0) != 0 || command.size() <= prefix || command[prefix] < '1'
        || command[prefix] > '8')
        return 0;
    return command[prefix] - '0';
}

} // namespace

Dlm2024Instrument::Dlm2024Instrument(int port)
    : ScpiInstrument("yokogawa-dlm", 4, "710110", port)
{
    Listen();
}

Dlm2024Instrument::~Dlm2024Instrument()
{
    StopServing();
}

double Dlm2024Instrument::SampleRate() const
{
    const std::scoped_lock hold(lock);
    return recordLength / (divisions * timebase);
}

unsigned char Dlm2024Instrument::LogicByte(int k)
{
    return static_cast<unsigned char>(k % 256);
}

void Dlm2024Instrument::SwitchLogic(bool on)
{
    const std::scoped_lock hold(lock);
    Logic(on);
}

void Dlm2024Instrument::Logic(bool on)
{
    logicOn = on;
    channels[3].shown = !on;
}

std::string Dlm2024Instrument::TurnKnob(const std::string& line)
{
    if (line == "logic on" || line == "logic off") {
        SwitchLogic(line == "logic on");
        return "ok";
    }
    return ScpiInstrument::TurnKnob(line);
}

bool Dlm2024Instrument::IsWaveformQuery(const std::string& command) const
{
    return command.rfind(":WAVEFORM:SEND?", 0) == 0;
}

std::string Dlm2024Instrument::OwnReply(const std::string& command)
{
    if (command == "*IDN?")
        return "YOKOGAWA," + model + ",91K000001,F2.30\n";
    if (command == "*OPC?")
        return "1\n";
    if (const int number = ChannelOf(command); number != 0)
        return ChannelReply(ChannelAt(number), command.substr(9));
    if (command.rfind(":WAVEFORM:", 0) == 0)
        return WaveformReply(command.substr(10));
    if (const int bit = BitOf(command); bit != 0) {
        const std::string what = command.substr(16);
        bool& shown = bitShown[std::size_t(bit - 1)];
        if (what == ":DISPLAY?")
            return logicOn && shown ? "1\n" : "0\n";
        if (what == ":DISPLAY ON" || what == ":DISPLAY OFF")
            shown = what == ":DISPLAY ON";
        return "";
    }
    if (command == ":LOGIC:MODE?")
        return logicOn ? "1\n" : "0\n";
    if (command == ":LOGIC:MODE ON" || command == ":LOGIC:MODE OFF")
        Logic(command == ":LOGIC:MODE ON");
    if (command == ":TIMEBASE:TDIV?")
        return Nr3(timebase) + "\n";
    if (command.rfind(":TIMEBASE:TDIV ", 0) == 0) // as the driver sets it: ":TIMEBASE:TDIV 1.000000E-02"
        timebase = std::atof(command.c_str() + 15);
    if (command == ":TRIGGER:DELAY:TIME?")
        return Nr3(0) + "\n";
    if (command == ":TRIGGER:ATRIGGER:SIMPLE:SOURCE?")
        return "1\n";
    if (command == ":TRIGGER:ATRIGGER:SIMPLE:SLOPE?")
        return "RISE\n";
    return ""; // :COMMUNICATE:HEADER OFF, :STOP and the trigger's settings
}

std::string Dlm2024Instrument::ChannelReply(Channel& channel, const std::string& what)
{
    if (what == ":DISPLAY?")
        return channel.shown ? "1\n" : "0\n";
    if (what == ":DISPLAY ON" || what == ":DISPLAY OFF")
        channel.shown = what == ":DISPLAY ON";
    if (what == ":VDIV?")
        return Nr3(channel.voltsPerDivision) + "\n";
    if (what.rfind(":VDIV ", 0) == 0) // as the driver sets it: ":CHANNEL1:VDIV 2.000000E+00"
        channel.voltsPerDivision = std::atof(what.c_str() + 6);
    if (what == ":POSITION?") // divisions; the offset moves the trace here
        return Nr3(0) + "\n";
    if (what == ":COUPLING?")
        return "DC\n";
    return "";
}

std::string Dlm2024Instrument::WaveformReply(const std::string& what)
{
    if (what.rfind("TRACE ", 0) == 0) {
        const std::string which = what.substr(6);
        trace = which == "LOGIC" ? 0 : std::clamp(std::atoi(which.c_str()), 1, channelCount);
    }
    if (what.rfind("START ", 0) == 0)
        start = std::atoi(what.c_str() + 6);
    if (what.rfind("END ", 0) == 0)
        end = std::atoi(what.c_str() + 4);
    if (what == "LENGTH?")
        return std::to_string(recordLength) + "\n";
    if (what == "SRATE?")
        return Nr3(recordLength / (divisions * timebase)) + "\n";
    if (what == "RANGE?" && trace != 0)
        return Nr3(ChannelAt(trace).voltsPerDivision) + "\n";
    if (what == "OFFSET?" && trace != 0) // the centre's volts, +0 rather than -0 for none
        return Nr3(0.0 - ChannelAt(trace).offset) + "\n";
    if (what.rfind("SEND?", 0) == 0)
        return Block();
    return ""; // FORMAT BYTE, RECORD 0
}

std::string Dlm2024Instrument::Block() const
{
    const int first = std::clamp(start, 0, recordLength - 1);
    const int last = std::clamp(end, first, recordLength - 1);
    std::string bytes;
    for (int k = first; k <= last; ++k) {
        if (trace == 0) {
            bytes.push_back(static_cast<char>(LogicByte(k)));
            continue;
        }
        const Channel& channel = channels[std::size_t(trace - 1)];
        const double step = channel.voltsPerDivision / bytesPerDivision;
        const double byte = std::round((channel.signal(k) + channel.offset) / step);
        bytes.push_back(static_cast<char>(static_cast<signed char>(std::clamp(byte, -128.0, 127.0))));
    }
    char header[16];
    std::snprintf(header, sizeof header, "#8%08zu", bytes.size());
    return header + bytes + "\n";
}
