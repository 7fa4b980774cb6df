#pragma once

#include "CountMapping.h"

#include <libsigrok/libsigrok.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

class DeviceNameSettings;

// What one read of a channel took from the device.
struct ChannelReading {
    std::uint64_t sampleRate = 0;
    double span = 0;
    double bottom = 0;
    std::vector<float> volts;
};

// A failure to find or open the device, which is remembered for a while.
class OpenFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// libsigrok's side of one device: its driver, device instance and session.
// Every call talks to the device, so it runs on a worker thread, and only one
// worker at a time uses a session; the last to hold it closes the device.
// Every failure is a std::runtime_error whose message names the device and
// the cause.
class DeviceSession {
public:
    using Clock = std::chrono::steady_clock;

    // `bound`: how long a read may take.
    DeviceSession(std::string name, Clock::duration bound);
    DeviceSession(const DeviceSession&) = delete;
    DeviceSession& operator=(const DeviceSession&) = delete;
    ~DeviceSession();

    // Opens the device unless it is open; throws OpenFailure if it cannot.
    // True if it opened it now.
    bool Open();
    // Opens the device if need be and captures one channel, 1 or 2, with the
    // settings that the scope has now. A device that fails is closed, and
    // opened afresh at the next call.
    std::shared_ptr<ChannelReading> Read(int channel, Clock::time_point deadline);

    bool IsOpen() const { return device != nullptr; }
    void Close();

    // A worker ran past the bound, so the device is in a state nobody knows:
    // the next worker closes it and opens it afresh.
    std::atomic<bool> abandoned = false;
    // The thread of the worker that uses the session now, once it has
    // started; libsigrok's log tells on it what happens there.
    std::atomic<std::thread::id> worker;

private:
    struct Capture;

    void OpenDevice();
    void ReadSettingsAgain();
    void FinishOpening(sr_dev_inst* opened, const DeviceNameSettings& settings);
    std::shared_ptr<ChannelReading> ReadOpen(int channel, Clock::time_point deadline);
    void RefuseASweepBeyondTheBound(Clock::time_point deadline) const;
    void TakeCapture(Capture& capture, Clock::time_point deadline);
    static void ReceivePacket(const sr_dev_inst* device, const sr_datafeed_packet* packet, void* data);
    [[noreturn]] void Fail(const std::string& cause) const;

    std::string name; // the QUORVAL_DEVICE value
    Clock::duration bound;
    sr_dev_driver* driver = nullptr;
    bool settingsReadOnlyAtOpen = false;
    bool holding = false;          // the driver, from before the scan until the device is closed
    sr_dev_inst* device = nullptr; // while open
    sr_session* session = nullptr; // while open
    std::vector<sr_channel*> analogChannels;
    std::array<std::optional<KeptWindow>, 2> keptWindows; // each channel's, from its last read
};
