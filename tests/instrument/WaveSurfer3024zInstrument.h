#pragma once

#include "ScpiInstrument.h"

#include <string>

// A LeCroy WaveSurfer 3024z on 127.0.0.1, answering SCPI over raw TCP as
// libsigrok's lecroy-xstream driver (0.5.2; src/hardware/lecroy-xstream/)
// asks it. The words are the X-Stream scopes' own: "C1:VDIV?", "TIME_DIV?",
// "TRIG_SELECT?", "C1:WAVEFORM?" and the like, one-line answers with the
// short header ("*IDN LECROY,...", "C1:VDIV 1.00E+00 V") until
// "COMM_HEADER OFF" leaves the bare value, and several commands a line
// joined by ';' ("ARM;WAIT;*OPC;C1:WAVEFORM?").
// A waveform, in the format "COMM_FORMAT DEF9,WORD,BIN" that the driver
// sets, is an "#9" block and a line feed: the 346-byte descriptor WAVEDESC
// of the template LECROY_2_3, then one 16-bit word a sample, little-endian
// (COMM_ORDER LO, as the driver reads them). The scope's 8-bit converter
// puts 30 steps in a division and fills the word's high byte, so that
// VERTICAL_GAIN = V/div / 7680 and the screen's 8 divisions are the codes
// -30720 to 30720 (MIN_VALUE, MAX_VALUE); the converter reaches 128 steps
// each way, 4.27 divisions. A channel's offset moves its trace up, and its
// volts are VERTICAL_GAIN * code - VERTICAL_OFFSET, as the template defines
// them, VERTICAL_OFFSET being the channel's offset. A record is 5000 points a
// screen, sent as 5002 (WAVE_ARRAY_COUNT), HORIZ_INTERVAL apart.
// The settings are the scope's knobs: they change at any time, also while a
// connection is open, and count from the next query or waveform on; the
// header's setting holds for every connection until it is changed.
class WaveSurfer3024zInstrument : public ScpiInstrument {
public:
    static constexpr int pointsPerScreen = 5000;
    static constexpr int waveformPoints = pointsPerScreen + 2; // the scope sends two more
    static constexpr int divisions = 10;                       // across the screen
    static constexpr int stepsPerDivision = 30;                // of the 8-bit converter
    static constexpr int codesPerDivision = stepsPerDivision * 256;
    static constexpr int descriptorBytes = 346; // WAVEDESC of LECROY_2_3

    // Listens on `port`, or on an ephemeral port if 0.
    explicit WaveSurfer3024zInstrument(int port = 0);
    ~WaveSurfer3024zInstrument() override;

    // The volts that the scope sends for sample k of the channel as it is set
    // now: the signal and its offset on the converter's steps, within its
    // reach, less the offset.
    double VoltsSent(int number, int k) const;
    // The samples a second that the scope takes: a screen's points over its
    // 10 divisions.
    double SampleRate() const;

    // The scope stopped with no sweep taken yet, as after it was switched
    // on: each waveform is empty (WAVE_ARRAY_COUNT 0) until "ARM" takes one.
    void ClearSweeps();
    // Also "clear".
    std::string TurnKnob(const std::string& line) override;

private:
    // Called with the lock held:
    std::string OwnReply(const std::string& line) override;
    bool IsWaveformQuery(const std::string& line) const override;
    std::string CommandReply(const std::string& command);
    std::string ChannelReply(int number, const std::string& what);
    // A query's value as the header's setting words it.
    std::string Answer(const std::string& header, const std::string& value, const std::string& unit = "") const;
    std::string Waveform(int number) const;
    int Code(int number, int k) const; // the 16-bit word of sample k

    bool headers = true; // COMM_HEADER SHORT, the scope's own setting, until OFF
    bool swept = true;   // a sweep was taken since ClearSweeps()
    std::string triggerSource = "C1";
};
