#pragma once

#include "CaptureSource.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>

class DeviceSession;
struct ChannelReading;

// A device read through libsigrok, named as sigrok-cli's --driver names one:
// a driver and its options, "demo" or "rigol-ds:conn=tcp-raw/192.168.1.5/5555",
// where options that the driver does not scan with are the device's settings
// ("hantek-6xxx:samplerate=1M:CH1.vdiv=1V"), set at every opening.
// ReadCh1 and ReadCh2 read its first and second analog channel. The device is
// opened at the first call, not before, stays open between reads, and is
// closed after a failure and with the object. A driver that reads the
// scope's settings only as it opens (DeviceName::SettingsReadOnlyAtOpen) has
// the device closed and opened again at every read, so that each read has the
// settings of that moment. Every failure is a std::runtime_error whose
// message names the device and the cause.
//
// Every libsigrok call that talks to the device runs on a worker thread, and
// no call waits for it longer than the bound in all: the scan, the opening,
// the settings and the capture of one read together. A worker still waiting
// for the device after that is left to finish; until it has, each call fails
// at once saying the device is busy, and then the device is opened afresh. A
// worker that has not finished a grace period (twice the bound) after it was
// given up is left for good, and the device is opened afresh beside it.
// A connection that the device closed, or a USB device gone from the bus,
// fails the call as soon as libsigrok logs it on the worker's thread; the
// next call waits for that worker to finish the driver's retries. The
// workers block SIGPIPE, so a send on such a connection fails the read
// instead of ending the process.
class SigrokDevice final : public CaptureSource {
public:
    using Clock = std::chrono::steady_clock;

    // `bound`: how long a call may wait for the device. A Hantek 6022 may
    // take up to 3 s to come back on the firmware that its first opening
    // loads.
    explicit SigrokDevice(std::string device, Clock::duration bound = std::chrono::seconds(5));
    ~SigrokDevice() override;

    // Opens the device if need be; false if it cannot be opened in time.
    bool DataReady() override;
    void Read(int channel, std::int32_t* record) override;

private:
    // What a worker does with the session: opens the device, and reads a
    // channel or nothing, by the deadline.
    using Job = std::function<std::shared_ptr<ChannelReading>(DeviceSession&, Clock::time_point deadline)>;

    std::shared_ptr<ChannelReading> RunBounded(Job job);
    enum class Waited { done, connectionLost, late };
    Waited WaitForWorker(Clock::time_point deadline);
    [[noreturn]] void Fail(const std::string& cause) const;
    Clock::duration GracePeriod() const { return 2 * bound; }

    std::string name; // the QUORVAL_DEVICE value
    Clock::duration bound;
    std::shared_ptr<DeviceSession> session;
    std::future<std::shared_ptr<ChannelReading>> pending; // the last worker, while it runs
    std::string openFailure;                              // why the last open failed
    Clock::time_point failedAt;                           // when
    Clock::time_point givenUpAt;                          // when the last worker was given up
    bool givenUpForALostConnection = false;               // it ends soon, then
};
