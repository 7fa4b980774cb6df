#pragma once

#include "ScpiInstrument.h"

#include <array>
#include <string>

// A Yokogawa DLM2024 (model 710110) on 127.0.0.1, answering SCPI over raw TCP
// as libsigrok's yokogawa-dlm driver (0.5.2; src/hardware/yokogawa-dlm/,
// protocol_wrappers.c for the commands) asks it: headers off, numbers in the
// NR3 form ("1.000E-03"), whose mantissa and exponent the driver parses
// apart, and booleans as "1" and "0".
// Each waveform is a channel's acquisition of 12500 points (:WAVEFORM:LENGTH?,
// the most that one :WAVEFORM:SEND? gives) over the screen's 10 divisions, as
// signed bytes in an "#8" block and a line feed. A byte is 1/12.5 of a
// division from the screen's centre, so that volts = range * byte / 12.5 +
// offset, with :WAVEFORM:RANGE? the V/div and :WAVEFORM:OFFSET? the volts at
// the centre (the offset knob moves the trace up, so these are its negative).
// The DLM2024 shares its fourth input with the logic pod of 8 bits: the pod
// switched on ("logic on", or :LOGIC:MODE ON) takes CH4 off the screen. The
// bits count as shown (:LOGIC:PODA:BITn:DISPLAY?) only while the pod is on;
// its waveform (:WAVEFORM:TRACE LOGIC) is one byte of the 8 bits a point.
// The settings are the scope's knobs: they change at any time, also while a
// connection is open, and count from the next query or waveform on.
class Dlm2024Instrument : public ScpiInstrument {
public:
    static constexpr int recordLength = 12500;
    static constexpr double bytesPerDivision = 12.5;
    static constexpr int divisions = 10; // across the screen

    // Listens on `port`, or on an ephemeral port if 0.
    explicit Dlm2024Instrument(int port = 0);
    ~Dlm2024Instrument() override;

    // The samples a second that the scope tells (:WAVEFORM:SRATE?): the
    // record over the screen's 10 divisions of the time base.
    double SampleRate() const;
    // The logic pod's byte at point k: bit n is the bit Dn.
    static unsigned char LogicByte(int k);

    // Switches the logic pod on, in CH4's place, or off, CH4 back on.
    void SwitchLogic(bool on);

    // Also "logic on|off".
    std::string TurnKnob(const std::string& line) override;

private:
    // Called with the lock held:
    std::string OwnReply(const std::string& command) override;
    bool IsWaveformQuery(const std::string& command) const override;
    std::string ChannelReply(Channel& channel, const std::string& what);
    std::string WaveformReply(const std::string& what);
    std::string Block() const; // the trace's waveform
    void Logic(bool on);

    bool logicOn = false;
    std::array<bool, 8> bitShown{true, true, true, true, true, true, true, true};
    int trace = 1;              // :WAVEFORM:TRACE, 0 for LOGIC
    int start = 0;              // :WAVEFORM:START, a point
    int end = recordLength - 1; // :WAVEFORM:END
};
