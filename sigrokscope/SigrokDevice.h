#pragma once

// The sigrok module's capture source: a device read through libsigrok, whose
// work runs in a helper process of the module's own.

#include "CaptureSource.h"
#include "CountMapping.h"
#include "HelperProcess.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

// A device read through libsigrok, named as sigrok-cli's --driver names one:
// a driver and its options, "demo" or "rigol-ds:conn=tcp-raw/192.168.1.5/5555",
// where options that the driver does not scan with are the device's settings
// ("hantek-6xxx:samplerate=1M:CH1.vdiv=1V"). ReadCh1 and ReadCh2 read its
// first and second analog channel. Every failure is a std::runtime_error
// whose message names the device and the cause.
//
// libsigrok runs in a helper process (quorval-sigrok-helper, beside the
// module), started at the first call, so that a driver's crash, leak, hang or
// stray close stays out of the program. The helper opens the device once and
// keeps it open between reads; a driver that reads the scope's settings only
// as it opens (DeviceName::SettingsReadOnlyAtOpen) has the device closed and
// opened again at every read, so that each read has the settings of that
// moment. The name's settings are applied at the first opening in the
// program's life; after a failure the device is opened again without them,
// so that knobs turned on a bench scope since stay as they are (a USB scope's
// settings are the driver's own, and are applied at every opening).
//
// Each call has one deadline, `bound` from its start, for all of it: the
// helper's start, the scan, the opening, the settings and the capture. Past
// it the helper is killed and the call fails. A connection that the device
// closed, or a USB device gone from the bus, fails the call as soon as
// libsigrok logs it. Any failed call ends the helper, and the next call
// starts a fresh one; so does a helper grown past residentLimit between
// calls (rigol-ds leaks at each poll of a slow time base's trigger).
class SigrokDevice final : public CaptureSource {
public:
    using Clock = std::chrono::steady_clock;

    // `bound`: how long a call may take. A Hantek 6022 may take up to 3 s to
    // come back on the firmware that its first opening loads.
    explicit SigrokDevice(std::string device, Clock::duration bound = std::chrono::seconds(5));
    // Closes the helper's socket, on which it closes the device and exits; it
    // is killed if it has not within HelperProcess::endWait or the bound,
    // whichever is shorter.
    ~SigrokDevice() override;
    SigrokDevice(const SigrokDevice&) = delete;
    SigrokDevice& operator=(const SigrokDevice&) = delete;

    // Opens the device if need be; false if it cannot be opened in time.
    bool DataReady() override;
    void Read(int channel, std::int32_t* record) override;

    static constexpr std::size_t residentLimit = std::size_t(64) << 20;

private:
    const HelperProtocol::Reply& Call(HelperProtocol::Request request);
    void StartHelper();
    [[noreturn]] void Fail(const std::string& cause) const;

    std::string name; // the QUORVAL_DEVICE value
    Clock::duration bound;
    HelperProcess helper;
    HelperProtocol::Reply lastReply; // the last call's; kept, so that its samples' room is made once
    bool openedBefore = false;       // the name's settings were applied
    std::array<std::optional<KeptWindow>, 2> keptWindows; // each channel's, from its last read
    std::string openFailure;                              // why the last open failed
    Clock::time_point failedAt;                           // when
};
