#pragma once

// libsigrok's side of one device, in the helper process: the scan, the
// opening, the settings and the reads.

#include "CountMapping.h"

#include <libsigrok/libsigrok.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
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
// The device is opened once and closed once: at a failure, or by Close.
// Every failure is a std::runtime_error whose message names the device and
// the cause.
class DeviceSession {
public:
    using Clock = std::chrono::steady_clock;

    // `bound`: how long a read may take. `applyNameSettings`: whether the
    // opening applies the name's settings (DeviceNameSettings) where they are the
    // scope's knobs (DeviceName::SettingsReadOnlyAtOpen); where they are the
    // driver's own, it applies them anyway.
    DeviceSession(std::string name, Clock::duration bound, bool applyNameSettings);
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

    // Each channel's window from its last read (CountMapping.h), which the
    // program keeps from one helper to the next.
    std::array<std::optional<KeptWindow>, 2> keptWindows;

private:
    struct Capture;

    void OpenDevice();
    void ReadSettingsAgain();
    // sr_dev_open, noting the sockets to the device that it opened.
    int OpenNotingItsSockets(sr_dev_inst* opened);
    // Whether the device dropped the connection: libsigrok logged a failed
    // send or receive, or the device closed one of its sockets.
    bool Dropped() const;
    void FinishOpening(sr_dev_inst* opened, const DeviceNameSettings& settings);
    std::shared_ptr<ChannelReading> ReadOpen(int channel, Clock::time_point deadline);
    void RefuseASweepBeyondTheBound(Clock::time_point deadline) const;
    void TakeCapture(Capture& capture, Clock::time_point deadline);
    static void ReceivePacket(const sr_dev_inst* device, const sr_datafeed_packet* packet, void* data);
    [[noreturn]] void Fail(const std::string& cause) const;

    std::string name; // the QUORVAL_DEVICE value
    Clock::duration bound;
    bool applyNameSettings;
    sr_dev_driver* driver = nullptr;
    bool settingsReadOnlyAtOpen = false;
    sr_dev_inst* device = nullptr; // while open
    sr_session* session = nullptr; // while open
    std::vector<sr_channel*> analogChannels;
    // The name's conn=, or "", and the sockets that the device's last
    // opening opened to it (DeviceSockets.h).
    std::string connection;
    std::vector<int> deviceSockets;
};
