#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
typedef struct _UMockdevIoctlData UMockdevIoctlData;
typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _ImitationHandler ImitationHandler;
typedef struct _GObject GObject;

// A 6022BE-class USB oscilloscope on bus 1, port 1, in umockdev's testbed, as
// libsigrok's hantek-6xxx driver (0.5.2) reads it through the real libusb:
// umockdev's preload library (umockdev-wrapper) serves the testbed's /sys and
// /dev/bus/usb to the process, and this object answers the usbfs ioctls sent
// to the scope's node (submit, reap and discard of control and bulk URBs,
// claiming its interface).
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
//
// The testbed is one for the process, made at the first imitation and removed
// at the process's end; it must exist before libsigrok starts (before a
// SigrokDevice's first call).
class Hantek6022Imitation {
public:
    using Input = std::function<double(double seconds)>;

    enum class Start { Warm, Cold };
    explicit Hantek6022Imitation(Start start = Start::Warm);
    Hantek6022Imitation(const Hantek6022Imitation&) = delete;
    Hantek6022Imitation& operator=(const Hantek6022Imitation&) = delete;
    ~Hantek6022Imitation();

    // Makes the testbed, without a scope, if there is none yet.
    static void MakeTestbed();
    // The testbed's folder, UMOCKDEV_DIR for a process under the preload.
    static std::string TestbedFolder();

    void SetInput(int channel, Input volts); // channel 1 or 2; 0 V until set

    // Bulk reads are taken and never completed, until Answer().
    void Silence();
    void Answer();
    // Gone from the bus: every request on the node fails with ENODEV, pending
    // ones end so, and the node and the sysfs entry go.
    void Unplug();
    // Back at the same port, at a new address, with its firmware (a scope
    // keeps it while powered; plugged in again it has none): cold, then,
    // unless `Start::Warm`.
    void PlugIn(Start start = Start::Cold);

    // The requests received, in order: "E2 8" (a vendor request and its data
    // byte, in hex and decimal), "A0 E600 1" (the firmware loader's reset),
    // "A0 1000 4096 bytes" (a firmware chunk at its address), "bulk 86 1024"
    // (a bulk read and its length).
    std::vector<std::string> Requests() const;
    void ClearRequests();
    std::size_t FirmwareBytes() const; // uploaded since the last cold start
    bool Warm() const;
    // The byte that `volts` gives at `voltsPerDivision`.
    static int Count(double volts, double voltsPerDivision);

    // What an ioctl returns: its value, and errno when that is -1.
    struct Result {
        long value;
        int error;
    };
    // Called by the ioctl handler, on umockdev's thread.
    Result HandleIoctl(UMockdevIoctlClient* client);

private:
    struct Urb;

    void Attach(bool warm);
    void Detach();
    void ReEnumerate();
    bool Control(const std::uint8_t* setup, const std::uint8_t* data); // false: the scope stalls it
    void Fill(std::uint8_t* buffer, int length);
    static void ClientGone(void* self, GObject* client);

    ImitationHandler* handler = nullptr;
    std::thread reEnumerating;

    mutable std::mutex lock;
    std::string syspath; // while plugged in
    std::string node;    // while plugged in
    bool warm = false;
    bool cpuRunning = false; // a cold scope's CPU, which the loader holds in reset
    std::size_t firmwareBytes = 0;
    bool silent = false;
    bool unplugged = false;
    double voltsPerDivision[2] = {0.5, 0.5};
    double sampleRate = 8e6;
    bool sampling = false;
    std::uint64_t samplesSent = 0; // since sampling started
    Input inputs[2];
    std::vector<std::string> requests;
    std::map<UMockdevIoctlClient*, std::vector<Urb>> urbs; // submitted, by the node's client that sent them
};
