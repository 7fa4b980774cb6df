#pragma once

// A GW Instek GDS-820 on a serial port, as libsigrok 0.5.2's gwinstek-gds-800
// driver reads it through the real libserialport: a tty that the testbed's
// /sys lists (PortTestbed), whose node is a pseudo-terminal, and this object
// at its other end answering the driver's SCPI lines as the driver sends them
// (src/hardware/gwinstek-gds-800/protocol.c): *IDN?, :TRIG:MOD 3, :STOP,
// :RUN, then for each channel :ACQn:MEM? (its waveform block) and
// :CHANn:SCAL? (its volts per division). The modem lines, which a
// pseudo-terminal lacks, are answered as a connected scope's.
//
// Samples are what the driver turns into volts: 16-bit counts, most
// significant byte first, V/div × 10 / 256 apart (its VERTICAL_DIVISIONS of
// 256 levels), 0 at 0 V, within the 8-bit converter's -128 to 127; a frame is
// the screen's 500 points.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class GdsImitation {
public:
    // A channel's input: volts at a time in seconds from the frame's start.
    using Input = std::function<double(double seconds)>;

    // On the testbed's /dev/ttyS0, answering. The port is one for the
    // process (umockdev makes a node's pseudo-terminal once), and one
    // imitation at a time answers on it.
    GdsImitation();
    GdsImitation(const GdsImitation&) = delete;
    GdsImitation& operator=(const GdsImitation&) = delete;
    ~GdsImitation();

    static constexpr const char* port = "/dev/ttyS0";
    static constexpr int points = 500;

    // The knobs, turned while the port is open: 0 V, 1 V/div and 25 MSa/s
    // until turned.
    void SetInput(int channel, Input volts);
    void SetVoltsPerDivision(int channel, double volts);
    void SetSampleRate(double hertz);

    // Reads what it is sent and answers nothing, until Answer().
    void Silence();
    void Answer();
    // Hangs up the line, as a USB serial adapter pulled out and put back:
    // what has the port open reads and writes it no more, and the port opens
    // again.
    void HangUp();

    // The lines received, in order, without their line ends.
    std::vector<std::string> Commands() const;

private:
    void Serve();
    bool Receive();                     // false when there was nothing to read
    void Take(const std::string& line); // with `lock` held
    std::string Waveform(int channel) const;
    std::string Scale(int channel) const;

    mutable std::mutex lock;
    int terminal = -1; // the pseudo-terminal's master end
    std::thread serving;
    std::atomic<bool> leaving{false};
    Input inputs[2];
    double voltsPerDivision[2] = {1, 1};
    double sampleRate = 25e6;
    bool silent = false;
    std::string received; // a line's start
    std::vector<std::string> commands;
};
