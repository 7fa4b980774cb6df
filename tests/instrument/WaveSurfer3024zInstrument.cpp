// The imitated LeCroy WaveSurfer 3024z: its SCPI words and its waveform's
// bytes, as libsigrok 0.5.2's lecroy-xstream driver reads them (protocol.c:
// struct lecroy_wavedesc_2_x and lecroy_waveform_2_x_to_analog), the fields
// that the driver skips filled as the template LECROY_2_3 lays them out.
#include "WaveSurfer3024zInstrument.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

static_assert(std::endian::native == std::endian::little, "the words go out little-endian (COMM_ORDER LO)");

// The commands' long names, which the driver sends, and their short ones,
// which the scope takes as well and answers with.
struct Mnemonic {
    const char* full;
    const char* brief;
};
constexpr Mnemonic mnemonics[] = {
    {"COMM_HEADER", "CHDR"},
    {"COMM_FORMAT", "CFMT"},
    {"COMM_ORDER", "CORD"},
    {"TRACE", "TRA"},
    {"VOLT_DIV", "VDIV"},
    {"VDIV", "VDIV"},
    {"OFFSET", "OFST"},
    {"COUPLING", "CPL"},
    {"TIME_DIV", "TDIV"},
    {"TRIG_SELECT", "TRSE"},
    {"TRIG_SLOPE", "TRSL"},
    {"TRIG_DELAY", "TRDL"},
    {"WAVEFORM", "WF"},
};

// The short name of a command's mnemonic, or the mnemonic as it came.
std::string Brief(const std::string& mnemonic)
{
    const auto known = std::find_if(std::begin(mnemonics), std::end(mnemonics),
        [&mnemonic](const Mnemonic& each) { return mnemonic == each.full || mnemonic == each.brief; });
    return known == std::end(mnemonics) ? mnemonic : std::string(known->brief);
}

// "1.00E+00": as the scope words a setting.
std::string Setting(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2E", value);
    return text;
}

// The index of a value among 1, 2, 5, 10, 20, ... times `first`: how the
// descriptor's TIMEBASE and FIXED_VERT_GAIN name their steps.
std::int16_t StepOf(double value, double first)
{
    const double decades = std::floor(std::log10(value / first) + 1e-9);
    const double mantissa = value / first / std::pow(10, decades);
    const int within = mantissa < 1.5 ? 0 : mantissa < 3.5 ? 1 : 2;
    return std::int16_t(3 * decades + within);
}

template <typename Value> void Put(std::string& bytes, std::size_t at, Value value)
{
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

void PutText(std::string& bytes, std::size_t at, const std::string& text)
{
    std::memcpy(bytes.data() + at, text.data(), text.size());
}

} // namespace

WaveSurfer3024zInstrument::WaveSurfer3024zInstrument(int port)
    : ScpiInstrument("lecroy-xstream", 4, "WAVESURFER3024Z", port)
{
    channels[2].shown = channels[3].shown = false; // C1 and C2 on the screen
    Listen();
}

WaveSurfer3024zInstrument::~WaveSurfer3024zInstrument()
{
    StopServing();
}

double WaveSurfer3024zInstrument::SampleRate() const
{
    const std::scoped_lock hold(lock);
    return pointsPerScreen / (divisions * timebase);
}

void WaveSurfer3024zInstrument::ClearSweeps()
{
    const std::scoped_lock hold(lock);
    swept = false;
}

std::string WaveSurfer3024zInstrument::TurnKnob(const std::string& line)
{
    if (line != "clear")
        return ScpiInstrument::TurnKnob(line);
    ClearSweeps();
    return "ok";
}

double WaveSurfer3024zInstrument::VoltsSent(int number, int k) const
{
    const std::scoped_lock hold(lock);
    const Channel& channel = channels.at(std::size_t(number - 1));
    return Code(number, k) * channel.voltsPerDivision / codesPerDivision - channel.offset;
}

int WaveSurfer3024zInstrument::Code(int number, int k) const
{
    const Channel& channel = channels.at(std::size_t(number - 1));
    const double step = channel.voltsPerDivision / stepsPerDivision;
    const double onTheScreen = std::round((channel.signal(k) + channel.offset) / step);
    return int(std::clamp(onTheScreen, -128.0, 127.0)) * 256;
}

bool WaveSurfer3024zInstrument::IsWaveformQuery(const std::string& line) const
{
    return line.find("WAVEFORM?") != std::string::npos || line.find("WF?") != std::string::npos;
}

std::string WaveSurfer3024zInstrument::OwnReply(const std::string& line)
{
    // Each command of the line in turn, their answers one after another.
    std::string replies;
    for (std::size_t start = 0; start <= line.size();) {
        const std::size_t end = std::min(line.find(';', start), line.size());
        replies += CommandReply(line.substr(start, end - start));
        start = end + 1;
    }
    return replies;
}

std::string WaveSurfer3024zInstrument::Answer(
    const std::string& header, const std::string& value, const std::string& unit) const
{
    if (!headers)
        return value + "\n";
    return header + " " + value + (unit.empty() ? "" : " " + unit) + "\n";
}

std::string WaveSurfer3024zInstrument::CommandReply(const std::string& command)
{
    if (command == "*IDN?")
        return Answer("*IDN", "LECROY," + model + ",LCRY3702N00001,8.5.0");
    if (command == "*OPC?")
        return Answer("*OPC", "1");
    // "C1:VDIV 2.000000E+00", "TIME_DIV?": the channel, the mnemonic, the
    // question mark and the arguments.
    int number = 0;
    std::string rest = command;
    if (command.size() > 3 && command[0] == 'C' && command[2] == ':' && command[1] >= '1'
        && command[1] < char('1' + channelCount)) {
        number = command[1] - '0';
        rest = command.substr(3);
    }
    const std::size_t space = rest.find(' ');
    std::string mnemonic = rest.substr(0, space);
    const std::string arguments = space == std::string::npos ? "" : rest.substr(space + 1);
    const bool query = !mnemonic.empty() && mnemonic.back() == '?';
    if (query)
        mnemonic.pop_back();
    const std::string brief = Brief(mnemonic);
    if (number != 0)
        return query ? ChannelReply(number, brief) : ChannelReply(number, brief + " " + arguments);
    if (brief == "CHDR" && !query)
        headers = arguments != "OFF";
    if (brief == "TDIV" && query)
        return Answer("TDIV", Setting(timebase), "S");
    if (brief == "TDIV" && !query && std::atof(arguments.c_str()) > 0)
        timebase = std::atof(arguments.c_str());
    if (brief == "TRSE" && query)
        return Answer("TRSE", "EDGE,SR," + triggerSource + ",HT,OFF");
    if (brief == "TRSE" && !query && arguments.rfind("EDGE,SR,", 0) == 0)
        triggerSource = arguments.substr(8);
    if (brief == "TRDL" && query)
        return Answer("TRDL", Setting(0), "S");
    // ARM takes a sweep at once, as the scope does where its trigger comes
    // on every sweep, and WAIT and *OPC have nothing to wait for; CFMT
    // DEF9,WORD,BIN and CORD LO are the scope's own.
    if (command == "ARM")
        swept = true;
    return "";
}

std::string WaveSurfer3024zInstrument::ChannelReply(int number, const std::string& what)
{
    Channel& channel = ChannelAt(number);
    const std::string header = "C" + std::to_string(number) + ":";
    if (what == "TRA")
        return Answer(header + "TRA", channel.shown ? "ON" : "OFF");
    if (what == "TRA ON")
        channel.shown = true;
    if (what == "TRA OFF")
        channel.shown = false;
    if (what == "VDIV")
        return Answer(header + "VDIV", Setting(channel.voltsPerDivision), "V");
    if (what.rfind("VDIV ", 0) == 0 && std::atof(what.c_str() + 5) > 0) // "C1:VDIV 2.000000E+00"
        channel.voltsPerDivision = std::atof(what.c_str() + 5);
    if (what == "OFST")
        return Answer(header + "OFST", Setting(channel.offset), "V");
    if (what == "CPL")
        return Answer(header + "CPL", "D1M");
    if (what == "TRSL")
        return Answer(header + "TRSL", "POS");
    if (what == "WF")
        return (headers ? header + "WF ALL," : "") + Waveform(number) + "\n";
    return "";
}

std::string WaveSurfer3024zInstrument::Waveform(int number) const
{
    const Channel& channel = channels.at(std::size_t(number - 1));
    const int points = swept ? waveformPoints : 0;
    const auto gain = float(channel.voltsPerDivision / codesPerDivision);
    const double interval = divisions * timebase / pointsPerScreen;
    // The fields by their offsets in the template; those left out stay 0.
    std::string descriptor(descriptorBytes, '\0');
    PutText(descriptor, 0, "WAVEDESC");
    PutText(descriptor, 16, "LECROY_2_3");
    Put<std::int16_t>(descriptor, 32, 1); // COMM_TYPE: word
    Put<std::int16_t>(descriptor, 34, 1); // COMM_ORDER: low byte first
    Put<std::int32_t>(descriptor, 36, descriptorBytes);
    Put<std::int32_t>(descriptor, 60, 2 * points); // WAVE_ARRAY_1, in bytes
    PutText(descriptor, 76, "LECROYWS3024Z");      // INSTRUMENT_NAME
    Put<std::int32_t>(descriptor, 92, 1);          // INSTRUMENT_NUMBER
    Put<std::int32_t>(descriptor, 116, points);    // WAVE_ARRAY_COUNT
    Put<std::int32_t>(descriptor, 120, pointsPerScreen);
    Put<std::int32_t>(descriptor, 128, std::max(points - 1, 0)); // LAST_VALID_PNT
    // SPARSING_FACTOR, SUBARRAY_COUNT, SWEEPS_PER_ACQ
    for (const std::size_t at : {136, 144, 148})
        Put<std::int32_t>(descriptor, at, 1);
    Put<float>(descriptor, 156, gain);                    // VERTICAL_GAIN
    Put<float>(descriptor, 160, float(channel.offset));   // VERTICAL_OFFSET
    Put<float>(descriptor, 164, 4.0F * codesPerDivision); // MAX_VALUE: the grid's top
    Put<float>(descriptor, 168, -4.0F * codesPerDivision);
    Put<std::int16_t>(descriptor, 172, 8);        // NOMINAL_BITS
    Put<std::int16_t>(descriptor, 174, 1);        // NOM_SUBARRAY_COUNT
    Put<float>(descriptor, 176, float(interval)); // HORIZ_INTERVAL
    // HORIZ_OFFSET and PIXEL_OFFSET: the trigger mid-screen
    Put<double>(descriptor, 180, -pointsPerScreen * interval / 2);
    Put<double>(descriptor, 188, -pointsPerScreen * interval / 2);
    PutText(descriptor, 196, "V");       // VERTUNIT
    PutText(descriptor, 244, "S");       // HORUNIT
    Put<float>(descriptor, 292, 1e-12F); // HORIZ_UNCERTAINTY
    // TRIGGER_TIME: seconds, minutes, hours, day, month, year
    Put<std::uint8_t>(descriptor, 305, 1);
    Put<std::uint8_t>(descriptor, 306, 1);
    Put<std::int16_t>(descriptor, 308, 2026);
    // RECORD_TYPE single_sweep and PROCESSING_DONE none are 0.
    Put<std::int16_t>(descriptor, 322, 1);                                      // RIS_SWEEPS
    Put<std::int16_t>(descriptor, 324, StepOf(timebase, 1e-12));                // TIMEBASE: 0 is 1 ps/div
    Put<std::int16_t>(descriptor, 326, 2);                                      // VERT_COUPLING: DC, 1 MOhm
    Put<float>(descriptor, 328, 1.0F);                                          // PROBE_ATT
    Put<std::int16_t>(descriptor, 332, StepOf(channel.voltsPerDivision, 1e-6)); // FIXED_VERT_GAIN: 0 is 1 uV/div
    Put<float>(descriptor, 336, 1.0F);                                          // VERTICAL_VERNIER
    Put<float>(descriptor, 340, float(channel.offset));                         // ACQ_VERT_OFFSET
    Put<std::int16_t>(descriptor, 344, std::int16_t(number - 1));               // WAVE_SOURCE: CHANNEL_n

    std::string samples(2 * std::size_t(points), '\0');
    for (int k = 0; k < points; ++k)
        Put<std::int16_t>(samples, 2 * std::size_t(k), std::int16_t(Code(number, k)));
    char header[16];
    std::snprintf(header, sizeof header, "#9%09zu", descriptor.size() + samples.size());
    return header + descriptor + samples;
}
