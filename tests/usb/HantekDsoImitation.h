#pragma once

#include "UsbImitation.h"

#include <chrono>
#include <cstdint>
#include <functional>

// A DSO-2090 USB oscilloscope, as libsigrok's hantek-dso driver (0.5.2)
// reads it. Its firmware is the vendor's, which no package here holds, so it
// is always warm: 04b5:2090, as the driver finds it after an upload.
//
// Each command is a vendor request 0xB3 (10 bytes) and then the command's
// bytes, written to bulk endpoint 0x02; vendor requests 0xB5 (the relays)
// and 0xB4 (the offsets, 17 bytes each) and 0xA2 (reading the calibration
// levels from the EEPROM) go alone. The V/div of a channel is its relays'
// decade (10 mV, 100 mV or 1 V) times its gain in command 0x07 (1, 2 or 5);
// its 8 divisions span the bytes 0 to 255, and its offset places 0 V among
// them, on the scale of the calibration levels of that V/div: the level at
// byte 0 and the one at byte 255. Command 0x01 sets the time base, the
// channels on and the frame size (10240 samples); 0x03 starts a capture,
// which fills a frame in the frame's time; 0x06 asks for the capture's
// state, which the next bulk read of endpoint 0x86 gives (512 bytes: 0 empty,
// 1 filling, 2 ready, then the trigger's place, 0); 0x05 asks for the frame,
// which the next bulk reads give: a byte of CH2, then one of CH1, sample
// after sample (a channel switched off gives the other's bytes).
//
// The driver's source tells no sample rate for a time base (it sends the
// time base alone): the imitation's rate is 25 MHz over the divider in
// command 0x01 (the ones' complement of its 16 bits, plus 2), or 100, 50 or
// 25 MHz at the three fastest time bases, which puts about 1000 samples in a
// division, 10 divisions in a frame. Each channel's input is a function of
// time in volts, time counted in samples from the capture's start.
class HantekDsoImitation : public UsbImitation {
public:
    using Input = std::function<double(double seconds)>;

    HantekDsoImitation();
    ~HantekDsoImitation() override;

    void SetInput(int channel, Input volts); // channel 1 or 2; 0 V until set
    // Back at the same port, at a new address, with none of the settings.
    void PlugIn();

    // As set by the driver's commands.
    double VoltsPerDivision(int channel) const;
    double SampleRate() const;
    bool ChannelOn(int channel) const;
    // Requests(): "01 0F ..." (a command's bytes in hex), "B5 ..." and
    // "B4 ..." (the relays and the offsets), "A2" (the EEPROM read); the
    // command requests 0xB3 before each command are left out.

    // The calibration levels of byte 0 and byte 255 that the EEPROM holds for
    // a channel (0 or 1) at a V/div (the driver's index: 0 for 10 mV to 8
    // for 5 V).
    static int LowLevel(int channel, int vdivIndex);
    static int HighLevel(int channel, int vdivIndex);

private:
    using Clock = std::chrono::steady_clock;

    void Attach();
    bool Control(const std::uint8_t* setup, std::uint8_t* data) override;
    bool TakeBulk(std::uint8_t endpoint, int length) override;
    bool BulkOut(std::uint8_t endpoint, const std::uint8_t* data, int length) override;
    bool BulkInReady(std::uint8_t endpoint) const override;
    int BulkIn(std::uint8_t endpoint, std::uint8_t* buffer, int length) override;
    int VdivIndex(int channel) const;
    std::uint8_t Byte(int channel, double seconds) const;

    static constexpr int frameSamples = 10240;

    bool commandBegun = false; // 0xB3 came, a command may follow
    std::uint8_t relays[17] = {};
    int gainBits[2] = {};       // command 0x07's: 0, 1, 2 for 1, 2, 5
    int offsetLevels[2] = {};   // from 0xB4
    int channels = 2;           // 0 CH1, 1 CH2, 2 both
    double sampleRate = 12.5e6; // the driver's default time base's
    bool capturing = false;
    Clock::time_point frameFull;
    bool stateAsked = false;
    int frameBytesSent = -1; // of the frame asked for; -1: none asked
    Input inputs[2];
};
