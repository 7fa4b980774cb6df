#pragma once

#include "ScpiInstrument.h"

#include <string>

// A Hameg HMO2024 (four channels, one pod of eight logic channels) on
// 127.0.0.1, answering SCPI over raw TCP as libsigrok's hameg-hmo driver
// (0.5.2, src/hardware/hameg-hmo/) asks it in its Hameg dialect
// (hameg_scpi_dialect in protocol.c): "*IDN?" at the scan; at each opening
// (hmo_scope_state_get) every channel's ":CHANn:STAT?", ":CHANn:SCAL?",
// ":CHANn:POS?", ":CHANn:COUP?" and ":PROBn:SET:ATT:UNIT?", the logic
// channels' and the pod's state and threshold, the time base, the trigger,
// the acquisition mode and ":ACQ:SRAT?"; and per enabled channel of a frame
// one line ":FORM:BORD LSBF;:FORM REAL,32;:CHANn:DATA?", answered with a
// "#4" block of 32-bit floats in volts, in the byte order asked, and a line
// end. The driver passes those volts on as they come (hmo_receive_data).
// The settings are the scope's knobs: they change at any time, also while a
// connection is open, and count from the next query or waveform on.
// The screen is 8 divisions high (the driver's num_ydivs) and 10 wide
// (":TIM:DIV?"); a channel's offset moves its trace, so the screen shows
// -4 - offset / (V/div) to 4 - offset / (V/div) divisions of its volts, and
// ":CHANn:POS?" answers the offset in divisions. The converter covers the
// screen: the samples are the signal's volts, clipped to it.
class Hmo2024Instrument : public ScpiInstrument {
public:
    static constexpr int waveformSamples = 2000; // a channel's waveform, across the screen
    static constexpr int divisions = 10;         // across the screen
    static constexpr int screenDivisions = 8;    // up the screen

    // Listens on `port`, or on an ephemeral port if 0.
    explicit Hmo2024Instrument(int port = 0);
    ~Hmo2024Instrument() override;

    // The samples a second that ":ACQ:SRAT?" answers: the waveform's samples
    // over the 10 divisions of the time base.
    double SampleRate() const;

private:
    // Called with the lock held:
    std::string OwnReply(const std::string& line) override;
    bool IsWaveformQuery(const std::string& command) const override;
    std::string ReplyToOne(const std::string& command); // one of a line's commands
    std::string ChannelReply(Channel& channel, const std::string& what);
    std::string Block(const Channel& channel) const;

    bool mostSignificantFirst = false; // :FORM:BORD
};
