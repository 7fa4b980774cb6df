/*
 * Imitates a Rigol DS1000Z or DS1000 oscilloscope on top of ScpiInstrument, which serves the
 * connections and calls OwnReply, IsWaveformQuery and TimebaseTurned with its lock held. OwnReply
 * answers the queries both series share and then splits by series. The DS1000 sends the waveform
 * of the channel named in its query. The DS1000Z keeps a source and a start/stop range, set by
 * separate commands, and answers scaling queries that match the bytes it sends. The run state and
 * sweep clock (acquisition, sweepStart, sweepTime) are shared by the public keys, the knob lines
 * and ":RUN", ":STOP" and ":SING", and Status derives the trigger state from the time elapsed at
 * each call.
 */
#include "Ds1000zInstrument.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace {

constexpr int yReference = 127; // YREF: the DS1000Z's byte of the screen's centre

// The channel number of ":CHANn:...", or 0.
int ChannelOf(const std::string& command)
{
    // Needs ":CHAN" at position 0 and a digit 1 to 4 right after it: ":CHAN3:SCAL?" gives 3, while
    // ":CHAN5:SCAL?" and ":CHANNEL" give 0. The 1 to 4 range holds for both series, so OwnReply
    // also checks the series' own channel count.
    if (command.rfind(":CHAN", 0) != 0 || command.size() < 6 || command[5] < '1' || command[5] > '4')
        return 0;
    return command[5] - '0';
}

} // namespace

Ds1000zInstrument::Ds1000zInstrument(Series series, int port)
    : ScpiInstrument(
        "rigol-ds", series == Series::ds1000 ? 2 : 4, series == Series::ds1000 ? "DS1102E" : "DS1054Z", port)
    , series(series)
{
    // On the DS1000Z only channels 3 and 4 start hidden; a DS1000 has only channels 1 and 2.
    if (series == Series::ds1000z)
        channels[2].shown = channels[3].shown = false; // CH1 and CH2 on the screen
    // Serving starts only once this object is fully built, so connection threads reach this
    // class's overrides of OwnReply and the other hooks rather than the base's.
    Listen();
}

Ds1000zInstrument::~Ds1000zInstrument()
{
    // Joins the connection threads while this class's members still exist, since those threads
    // call its overrides; the base destructor's second call then has nothing left to do.
    StopServing();
}

int Ds1000zInstrument::WaveformBytes() const
{
    return series == Series::ds1000 ? ds1000WaveformBytes : waveformBytes;
}

double Ds1000zInstrument::SampleRate() const
{
    const std::scoped_lock hold(lock);
    // With the DS1000Z at 1 ms/div: 1200 / (12 * 0.001) = 100000 samples a second; the DS1000
    // gives 50000.
    return WaveformBytes() / (divisions * timebase);
}

void Ds1000zInstrument::TimebaseTurned()
{
    // Called with the lock held from SetTimebase; the sweep starts afresh, so Status begins a new
    // WAIT phase at the new time base.
    sweepStart = std::chrono::steady_clock::now();
}

void Ds1000zInstrument::PressRun()
{
    const std::scoped_lock hold(lock);
    Run();
}

void Ds1000zInstrument::PressStop()
{
    const std::scoped_lock hold(lock);
    acquisition = Acquisition::stopped;
}

void Ds1000zInstrument::PressSingle()
{
    const std::scoped_lock hold(lock);
    Single();
}

std::string Ds1000zInstrument::TriggerStatus() const
{
    const std::scoped_lock hold(lock);
    return Status();
}

std::string Ds1000zInstrument::TurnKnob(const std::string& line)
{
    std::istringstream words(line);
    std::string what;
    double seconds = 0;
    words >> what;
    // A "sweep" line with a missing or negative number fails here and, like any other word not
    // listed, goes to the base, which also handles scale, offset, show, timebase, vanish and back.
    if (what == "sweep" && words >> seconds && seconds >= 0)
        SetSweepTime(seconds);
    else if (what == "run")
        PressRun();
    else if (what == "stop")
        PressStop();
    else if (what == "single")
        PressSingle();
    else
        return ScpiInstrument::TurnKnob(line);
    return "ok";
}

bool Ds1000zInstrument::IsWaveformQuery(const std::string& command) const
{
    // A prefix match, so it covers both ":WAV:DATA?" and the DS1000's ":WAV:DATA? CHANn"; either
    // can be sent in pieces.
    return command.rfind(":WAV:DATA?", 0) == 0;
}

void Ds1000zInstrument::Run()
{
    // A pending single sweep is not "running", so RUN turns it into a running scope with a new
    // sweep.
    if (AcquisitionNow() == Acquisition::running)
        return;
    acquisition = Acquisition::running;
    sweepStart = std::chrono::steady_clock::now();
}

void Ds1000zInstrument::Single()
{
    acquisition = Acquisition::single;
    sweepStart = std::chrono::steady_clock::now();
}

Ds1000zInstrument::Acquisition Ds1000zInstrument::AcquisitionNow() const
{
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - sweepStart;
    // The field stays single; the stop is derived from time. At 50 ms/div a single sweep lasts 13
    // * 0.05 = 0.65 s and reads as stopped after that.
    if (acquisition == Acquisition::single && elapsed.count() >= SweepSeconds())
        return Acquisition::stopped;
    return acquisition;
}

void Ds1000zInstrument::SetSweepTime(double seconds)
{
    const std::scoped_lock hold(lock);
    sweepTime = seconds;
    sweepStart = std::chrono::steady_clock::now();
}

double Ds1000zInstrument::SweepSeconds() const
{
    // One sweep is 12 divisions of waiting plus one of showing the trace, unless SetSweepTime
    // chose a length.
    return sweepTime > 0 ? sweepTime : (divisions + 1) * timebase;
}

std::string Ds1000zInstrument::Status() const
{
    if (AcquisitionNow() == Acquisition::stopped)
        return "STOP";
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - sweepStart;
    // The position within the current sweep, since sweeps repeat from sweepStart. At 0.1 s/div a
    // sweep is 1.3 s; after 2.0 s this is 0.7 s, below 1.2 s, so WAIT; after 2.55 s it is 1.25 s,
    // so TD.
    const double intoSweep = std::fmod(elapsed.count(), SweepSeconds());
    if (intoSweep < SweepSeconds() * divisions / (divisions + 1))
        return "WAIT";
    return series == Series::ds1000 ? "T'D" : "TD";
}

std::string Ds1000zInstrument::OwnReply(const std::string& command)
{
    if (command == "*IDN?") {
        const char* serialAndFirmware
            = series == Series::ds1000 ? ",DS1EB000000001,00.04.02.01.00\n" : ",DS1ZA000000001,00.04.04.SP3\n";
        return "RIGOL TECHNOLOGIES," + model + serialAndFirmware;
    }
    // An empty reply makes Serve send nothing.
    if (command == "*OPC?")
        return series == Series::ds1000z ? "1\n" : ""; // the DS1000 has none
    const int channelCount = series == Series::ds1000 ? 2 : 4;
    // The remainder after ":CHANn", e.g. ":SCAL?", goes to ChannelReply; a channel beyond this
    // series' count falls through to the other checks.
    if (const int number = ChannelOf(command); number >= 1 && number <= channelCount)
        return ChannelReply(ChannelAt(number), command.substr(6));
    if (command == ":TIM:SCAL?")
        return Number(timebase) + "\n";
    if (command == ":TIM:OFFS?" || command == ":TRIG:EDGE:LEV?")
        return Number(0) + "\n";
    if (command == ":TRIG:EDGE:SOUR?")
        return "CHAN1\n";
    if (command == ":TRIG:EDGE:SLOP?")
        return "POS\n";
    if (command == ":TRIG:STAT?")
        return Status() + "\n";
    // The three key commands produce no text: they fall through to an empty reply at the end.
    if (command == ":RUN")
        Run();
    if (command == ":STOP")
        acquisition = Acquisition::stopped;
    if (command == ":SING" || command == ":SINGLE")
        Single();
    if (series == Series::ds1000) {
        // The 15-character prefix is followed by the channel number; atoi gives 0 for a
        // non-number, so the clamp maps "CHANx" to 1 and "CHAN7" to 2.
        if (command.rfind(":WAV:DATA? CHAN", 0) == 0)
            return Ds1000Block(std::clamp(std::atoi(command.c_str() + 15), 1, channelCount));
        return ""; // :ACQ:MEMD LONG, :WAV:POIN:MODE NORMAL, :KEY:LOCK DISABLE
    }
    // Taken from the source before any ":WAV:SOUR" in this command; setting commands return an
    // empty reply anyway, so nothing uses the stale value.
    const Channel& shown = ChannelAt(source);
    const double yIncrement = shown.voltsPerDivision / 25;
    // The prefixes are 14, 11 and 10 characters long; the numbers after them are read with atoi.
    if (command.rfind(":WAV:SOUR CHAN", 0) == 0)
        source = std::clamp(std::atoi(command.c_str() + 14), 1, channelCount);
    if (command.rfind(":WAV:START ", 0) == 0)
        start = std::atoi(command.c_str() + 11);
    if (command.rfind(":WAV:STOP ", 0) == 0)
        stop = std::atoi(command.c_str() + 10);
    if (command == ":WAV:YINC?")
        return Number(yIncrement) + "\n";
    // At 1 V/div YINC is 0.04 V, so an offset of 0.2 V gives YOR 5.
    if (command == ":WAV:YOR?")
        return Number(std::round(shown.offset / yIncrement)) + "\n";
    if (command == ":WAV:YREF?")
        return std::to_string(yReference) + "\n";
    if (command == ":WAV:DATA?")
        return Ds1000zBlock();
    return "";
}

std::string Ds1000zInstrument::ChannelReply(Channel& channel, const std::string& what)
{
    if (what == ":DISP?")
        return channel.shown ? "1\n" : "0\n";
    if (what == ":DISP ON" || what == ":DISP 1")
        channel.shown = true;
    if (what == ":DISP OFF" || what == ":DISP 0")
        channel.shown = false;
    if (what == ":PROB?")
        return Number(1) + "\n";
    if (what == ":SCAL?")
        return Number(channel.voltsPerDivision) + "\n";
    // Only a setting: the reply stays empty, and the driver's following "*OPC?" answers it.
    if (what.rfind(":SCAL ", 0) == 0) // as libsigrok sets it: ":CHAN1:SCAL 2.000"
        channel.voltsPerDivision = std::atof(what.c_str() + 6);
    if (what == ":OFFS?")
        return Number(channel.offset) + "\n";
    if (what == ":COUP?")
        return "DC\n";
    return "";
}

std::string Ds1000zInstrument::Ds1000zBlock()
{
    const Channel& shown = ChannelAt(source);
    const double yIncrement = shown.voltsPerDivision / 25;
    const double yOrigin = std::round(shown.offset / yIncrement);
    // The range is clamped to 1..1200 and last to at least first, so the block always has at least
    // one byte: start 1300 gives a single byte at 1200.
    const int first = std::clamp(start, 1, waveformBytes);
    const int last = std::clamp(stop, first, waveformBytes);
    std::string bytes;
    for (int k = first - 1; k < last; ++k) {
        // The driver's volts = (byte - YREF - YOR) * YINC gives back round(signal / YINC) * YINC,
        // so the offset shifts the bytes and not the volts read. At 1 V/div and offset 0, a 1 V
        // sample is 25 + 127 = 152.
        const double byte = std::round(shown.signal(k) / yIncrement) + yReference + yOrigin;
        // Signals beyond the byte range saturate: 6 V at 1 V/div would be 150 + 127 = 277 and is
        // sent as 255.
        bytes.push_back(static_cast<char>(static_cast<unsigned char>(std::clamp(byte, 0.0, 255.0))));
    }
    char header[16];
    // "#9" and a nine-digit count, e.g. "#9000001200", 11 characters, which fits the buffer.
    std::snprintf(header, sizeof header, "#9%09zu", bytes.size());
    return header + bytes + "\n";
}

std::string Ds1000zInstrument::Ds1000Block(int number)
{
    // The byte of the screen's centre is 128, and 25.6 bytes make a
    // division, higher volts lower bytes: as libsigrok reads them.
    const Channel& channel = ChannelAt(number);
    const double step = channel.voltsPerDivision / 25.6;
    std::string bytes;
    for (int k = 0; k < ds1000WaveformBytes; ++k) {
        // Inverts the driver's volts = (128 - byte) * step - offset: at 1 V/div and offset 0, a 1
        // V sample is 25.6 steps, rounded to 26, giving byte 102.
        const double byte = 128 - std::round((channel.signal(k) + channel.offset) / step);
        bytes.push_back(static_cast<char>(static_cast<unsigned char>(std::clamp(byte, 0.0, 255.0))));
    }
    char header[16];
    // "#8" and eight digits, "#800000600" for 600 bytes; the block ends without a line feed.
    std::snprintf(header, sizeof header, "#8%08zu", bytes.size());
    return header + bytes;
}
