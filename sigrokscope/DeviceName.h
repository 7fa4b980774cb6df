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
    // Whether the driver reads the scope's settings (volts per division,
    // time base, channels on or off) only as it opens the device, and keeps
    // them: the bench scopes' drivers, whose settings are the scope's knobs.
    // A USB scope's settings are the driver's own, and stay true.
    bool SettingsReadOnlyAtOpen() const;
};

// The options that the driver scans with (sr_driver_scan_options_list: conn,
// serialcomm, ...), as sr_driver_scan takes them. Throws std::runtime_error
// naming the variable for an option that libsigrok lacks or a value of the
// wrong type.
class ScanOptions {
public:
    ScanOptions(const DeviceName& name, const sr_dev_driver* driver);
    ScanOptions(const ScanOptions&) = delete;
    ScanOptions& operator=(const ScanOptions&) = delete;
    ~ScanOptions();

    GSList* List() const { return list; }

private:
    std::vector<sr_config> configs;
    GSList* list = nullptr;
};

// The other options: the device's settings, with sigrok-cli's --config names
// and values ("samplerate=1M", "vdiv=1V"). A key prefixed with a channel
// group's name and a dot ("CH1.vdiv=2V") sets that group's; a key without
// one that the device lacks but its channel groups have sets every group's.
class NamedSettings {
public:
    // Throws std::runtime_error naming the variable for a key that libsigrok
    // lacks.
    NamedSettings(const DeviceName& name, const sr_dev_driver* driver);

    // Sets them on the opened device, in the order given. Throws
    // std::runtime_error, without naming the variable, for a key or a value
    // that the device does not take, naming the key and what it takes.
    void Apply(const sr_dev_inst* device) const;

private:
    struct Setting {
        std::string group; // "" for the device's own, or every group's
        const sr_key_info* info;
        std::string text;  // the value as given
        std::string given; // "CH1.vdiv=2V"
    };
    static void ApplyTo(const sr_dev_inst* device, const sr_channel_group* group, const Setting& setting);

    std::vector<Setting> settings;
};
