#pragma once

#include <libsigrok/libsigrok.h>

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

    // The value of the option "conn", or "".
    std::string Connection() const;
    // Whether the connection is over the network (raw TCP or VXI).
    bool OnTheNetwork() const;
};

// The options as sr_driver_scan takes them. Throws std::runtime_error naming
// the variable for an option that libsigrok lacks or a value of the wrong
// type.
class ScanOptions {
public:
    explicit ScanOptions(const DeviceName& name);
    ScanOptions(const ScanOptions&) = delete;
    ScanOptions& operator=(const ScanOptions&) = delete;
    ~ScanOptions();

    GSList* List() const { return list; }

private:
    std::vector<sr_config> configs;
    GSList* list = nullptr;
};
