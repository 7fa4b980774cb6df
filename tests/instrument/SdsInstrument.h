#pragma once

#include "ScpiInstrument.h"

#include <chrono>
#include <string>

// A Siglent oscilloscope on 127.0.0.1, answering SCPI over raw TCP as
// libsigrok's siglent-sds driver (0.5.2, src/hardware/siglent-sds/) asks it,
// in one of three series, each on its own path through the driver:
// - the SDS1000X-E (an SDS1202X-E; the driver's ESERIES): "SANU? C1" answers
//   the memory depth as a number;
// - the SDS1000X (an SDS1202X; SPO_MODEL): "SANU? C1" answers it in "Kpts",
//   and the driver sets "WFSU SP,0,TYPE,1" and "ACQW SAMPLING" at each capture;
// - the SDS1000DL (an SDS1202DL; NON_SPO_MODEL): as the SDS1000X, but the
//   driver does not arm the scope.
// The driver turns off the command headers ("CHDR OFF"), so that every reply
// is the bare value. A channel's waveform, "Cn:WF? ALL", answers "ALL," and
// an "#9" block of the 346 bytes of the waveform's descriptor (WAVEDESC) and
// one signed byte a sample, then two line feeds. The driver reads the
// descriptor's length (at its byte 36) and the data's (at 60), and turns a
// byte b into volts as b / 25 * V/div - offset (siglent_sds_receive() in
// protocol.c), with the V/div and offset it read as it opened: the scope
// sends b = (volts + offset) * 25 / V/div, 25 bytes a division.
// The scope holds `memoryDepth` samples a channel at every time base, over
// its 14 divisions. It sweeps again and again, 14 divisions a sweep, until
// "ARM" sets it to one sweep from then on. ":INR?" reads and clears its
// event register: "ARM" sets bit 13 (the trigger is armed), and the end of
// each sweep bit 0 (a new waveform).
class SdsInstrument : public ScpiInstrument {
public:
    enum class Series { sds1000xe, sds1000x, sds1000dl };

    static constexpr int memoryDepth = 14000; // its smallest setting, "14K"
    static constexpr int divisions = 14;      // across the screen
    static constexpr int descriptorBytes = 346;

    // Listens on `port`, or on an ephemeral port if 0.
    explicit SdsInstrument(Series series = Series::sds1000xe, int port = 0);
    ~SdsInstrument() override;

    // The samples a second of the scope: its memory depth over the screen.
    double SampleRate() const;

    // The model that a scope of the series identifies as: "SDS1202X-E".
    static std::string ModelOf(Series series);

private:
    // Called with the lock held:
    std::string OwnReply(const std::string& command) override;
    bool IsWaveformQuery(const std::string& command) const override;
    std::string ChannelReply(Channel& channel, const std::string& what);
    std::string Waveform(const Channel& channel) const;
    std::string EventRegister();

    const Series series;
    int events = 0;      // the event register's bits set by commands
    bool single = false; // one sweep from sweepsFrom, after ARM
    std::chrono::steady_clock::time_point sweepsFrom = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point registerRead = sweepsFrom; // when ":INR?" was last asked
};
