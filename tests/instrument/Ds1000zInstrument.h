#pragma once

#include "ScpiInstrument.h"

#include <chrono>
#include <string>

// A Rigol oscilloscope on 127.0.0.1, answering SCPI over raw TCP as
// libsigrok's rigol-ds driver (0.5.2) asks it, in one of two series:
// - the DS1000Z (a DS1054Z; the driver's protocol V4): "*OPC?" after every
//   setting, and a live waveform of 1200 bytes a channel through
//   ":WAV:SOUR CHANn" and ":WAV:DATA?", an "#9" block and a line feed. The
//   bytes are the scope's own: YINC = V/div / 25, YREF = 127 and
//   YOR = offset / YINC, so that volts = (byte - YREF - YOR) * YINC; the
//   driver reads YINC, YOR and YREF at every capture.
// - the DS1000 (a DS1102E; protocol V2): no "*OPC?" (the driver waits
//   100 ms after each setting instead), and a live waveform of 600 bytes
//   through ":WAV:DATA? CHANn", an "#8" block with no line feed after it.
//   libsigrok turns the bytes into volts itself, with the V/div and offset
//   it read as it opened: volts = (128 - byte) * V/div / 25.6 - offset.
// The settings are the scope's knobs: they change at any time, also while a
// connection is open, and count from the next query or waveform on.
// The scope runs, stops, or waits for one trigger, as its RUN/STOP and
// SINGLE keys or ":RUN", ":STOP" and ":SING" set it. While it runs, each
// sweep waits for its trigger as long as 12 divisions of the time base take
// (":TRIG:STAT?" answers WAIT), then shows the trace for one division (TD;
// T'D on the DS1000), and starts the next; at 50 ms/div and slower the driver
// polls for that change before each waveform.
class Ds1000zInstrument : public ScpiInstrument {
public:
    enum class Series { ds1000z, ds1000 };

    static constexpr int waveformBytes = 1200;      // the DS1000Z's live waveform
    static constexpr int ds1000WaveformBytes = 600; // the DS1000's
    static constexpr int divisions = 12;            // across the screen, in both series

    // Listens on `port`, or on an ephemeral port if 0.
    explicit Ds1000zInstrument(Series series = Series::ds1000z, int port = 0);
    ~Ds1000zInstrument() override;

    int WaveformBytes() const; // a channel's live waveform in this series
    // The samples a second that the driver derives: WaveformBytes() over
    // the 12 divisions of the time base.
    double SampleRate() const;

    // A sweep of `seconds` in all, waiting for its trigger for 12/13 of it,
    // whatever the time base that the scope tells; 0, as at the start, for
    // the time base's 13 divisions. For soaks at a slow time base, which the
    // driver polls as slow, without its wait.
    void SetSweepTime(double seconds);

    // The keys. RUN restarts a stopped scope with a new sweep and leaves a
    // running one as it is; SINGLE waits for one sweep and then stops.
    void PressRun();
    void PressStop();
    void PressSingle();
    std::string TriggerStatus() const; // as ":TRIG:STAT?" answers now, without its line end

    // Also "sweep SECONDS", "run", "stop" and "single".
    std::string TurnKnob(const std::string& line) override;

    // Of the faults: the waveform's block in pieces holds at least its
    // header (11 bytes; 10 on the DS1000), since rigol-ds 0.5.2 asks for the
    // block again when the header comes split. Text replies go whole, as a
    // scope sends them: the driver's raw TCP reading takes a short receive
    // for a reply's end.

private:
    enum class Acquisition { running, single, stopped };

    // Called with the lock held:
    std::string OwnReply(const std::string& command) override;
    bool IsWaveformQuery(const std::string& command) const override;
    void TimebaseTurned() override;
    std::string ChannelReply(Channel& channel, const std::string& what);
    std::string Ds1000zBlock();
    std::string Ds1000Block(int number);
    void Run();                         // the RUN key
    void Single();                      // the SINGLE key
    Acquisition AcquisitionNow() const; // a single sweep that is over has stopped
    double SweepSeconds() const;        // waiting for the trigger, then showing the trace
    std::string Status() const;

    const Series series;
    double sweepTime = 0; // s, if set
    Acquisition acquisition = Acquisition::running;
    std::chrono::steady_clock::time_point sweepStart = std::chrono::steady_clock::now();
    int source = 1;  // :WAV:SOUR
    int start = 1;   // :WAV:START
    int stop = 1200; // :WAV:STOP
};
