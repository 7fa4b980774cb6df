#pragma once

// The device name: a QUORVAL_DEVICE value parsed into a driver and its
// options, and what the name tells of the connection and of the driver.

#include <string>
#include <utility>
#include <vector>

// A QUORVAL_DEVICE value, named as sigrok-cli's --driver names a device: a
// driver and its options, split at ':' alone, as "demo" or
// "rigol-ds:conn=tcp-raw/192.168.1.5/5555".
struct DeviceName {
    std::string value; // as given
    std::string driver;
    std::vector<std::pair<std::string, std::string>> options; // key, value

    // Throws std::runtime_error naming the variable if `value` is malformed.
    static DeviceName Parse(const std::string& value);
    // Throws std::runtime_error naming the variable, that the value does not
    // name a device, and why.
    [[noreturn]] void Refuse(const std::string& why) const;

    // The value of the option "conn", or "".
    std::string Connection() const;
    // Whether the connection is over the network (raw TCP or VXI).
    bool OnTheNetwork() const;
    // Whether the driver reads the scope's settings (volts per division,
    // time base, channels on or off) only as it opens the device, and keeps
    // them: the bench scopes' drivers, whose settings are the scope's knobs.
    // A USB scope's settings are the driver's own, and stay true.
    bool SettingsReadOnlyAtOpen() const;
};
