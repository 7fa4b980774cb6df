#pragma once

// The settings that the device name gives the device, applied through
// libsigrok as sigrok-cli's --config applies its own.
#include "DeviceName.h"
#include "SigrokConfig.h"

#include <libsigrok/libsigrok.h>

#include <string>
#include <vector>

// The other options: the device's settings, with sigrok-cli's --config names
// and values ("samplerate=1M", "vdiv=1V"). A key prefixed with a channel
// group's name and a dot ("CH1.vdiv=2V") sets that group's; a key without
// one that the device lacks but its channel groups have sets every group's.
class DeviceNameSettings {
public:
    // Throws std::runtime_error naming the variable for a key that libsigrok
    // lacks, or a value that ToVariant refuses.
    DeviceNameSettings(const DeviceName& name, const sr_dev_driver* driver);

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
        Variant value;     // as libsigrok takes it; null for a text that is no value of its type
    };
    static void ApplyTo(const sr_dev_inst* device, const sr_channel_group* group, const Setting& setting);

    std::vector<Setting> settings;
};
