#pragma once

#include "UsbImitation.h"

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

// A 6022BE-class USB oscilloscope, as libsigrok's hantek-6xxx driver (0.5.2)
// reads it.
//
// Cold, the scope shows 04b4:6022 and takes its firmware through vendor
// request 0xA0; when its CPU leaves reset it drops off the bus and comes back
// as 1d50:608e, bcdDevice 0x0001, at a new address. Warm, it takes the
// driver's vendor requests (one data byte each): 0xE0 and 0xE1 the gain of CH1
// and CH2 (10, 5, 2, 1 for 100 mV, 250 mV, 500 mV, 1 V a division), 0xE2 the
// sample rate (MHz, or 50, 20, 10 for 500, 200, 100 kHz), 0xE3 1 to start
// sampling and 0 to stop. Bulk reads of endpoint 0x86 give the samples: one
// unsigned byte of CH1, then one of CH2, the 10 divisions of the gain set
// last spanning the bytes 0 to 255 around 0 V. Each channel's input is a
// function of time in volts, time counted in samples from the last start.
class Hantek6022Imitation : public UsbImitation {
public:
    using Input = std::function<double(double seconds)>;

    enum class Start { Warm, Cold };
    explicit Hantek6022Imitation(Start start = Start::Warm);
    ~Hantek6022Imitation() override;

    void SetInput(int channel, Input volts); // channel 1 or 2; 0 V until set

    void Unplug() override;
    // Back at the same port, at a new address, with its firmware (a scope
    // keeps it while powered; plugged in again it has none): cold, then,
    // unless `Start::Warm`.
    void PlugIn(Start start = Start::Cold);

    // Requests(): "E2 8" (a vendor request and its data byte, in hex and
    // decimal), "A0 E600 1" (the firmware loader's reset), "A0 1000 4096
    // bytes" (a firmware chunk at its address), "bulk 86 1024" (a bulk read
    // and its length).
    std::size_t FirmwareBytes() const; // uploaded since the last cold start
    bool Warm() const;
    // The byte that `volts` gives at `voltsPerDivision`.
    static int Count(double volts, double voltsPerDivision);

private:
    void Attach(bool warm);
    void ReEnumerate();
    bool Control(const std::uint8_t* setup, std::uint8_t* data) override;
    bool TakeBulk(std::uint8_t endpoint, int length) override;
    bool BulkInReady(std::uint8_t endpoint) const override;
    int BulkIn(std::uint8_t endpoint, std::uint8_t* buffer, int length) override;

    std::thread reEnumerating;

    bool warm = false;
    bool cpuRunning = false; // a cold scope's CPU, which the loader holds in reset
    std::size_t firmwareBytes = 0;
    double voltsPerDivision[2] = {0.5, 0.5};
    double sampleRate = 8e6;
    bool sampling = false;
    std::uint64_t samplesSent = 0; // since sampling started
    Input inputs[2];
};
