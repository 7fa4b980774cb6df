#pragma once

// The device name's options as libsigrok takes them: its keys, its values in
// GVariants of the keys' types, and the options that a driver scans with.
#include "DeviceName.h"
#include "SigrokConfig.h"

#include <libsigrok/libsigrok.h>

#include <cstdint>
#include <string>
#include <vector>

// The options that the driver scans with (sr_driver_scan_options_list: conn,
// serialcomm, ...), as sr_driver_scan takes them. Throws std::runtime_error
// naming the variable for an option that libsigrok lacks or a value of the
// wrong type.
class ScanOptions {
public:
    ScanOptions(const DeviceName& name, const sr_dev_driver* driver);
    ScanOptions(const ScanOptions&) = delete;
    ScanOptions& operator=(const ScanOptions&) = delete;
    ~ScanOptions() { g_slist_free(list); }

    GSList* List() const { return list; }

private:
    std::vector<Variant> values; // the configs' data, freed also when the constructor throws
    std::vector<sr_config> configs;
    GSList* list = nullptr;
};

// The option's value as libsigrok takes its key, sunk; null for a text that
// is no value of the key's type ("many" for a number). Throws
// std::invalid_argument saying why for one that libsigrok would misread: a
// negative or too large number, or a boolean other than a boolean's words
// ("\"banana\" is no value for the option \"averaging\", ...").
Variant ToVariant(const sr_key_info& key, const std::string& text);
// libsigrok's key of that name; throws std::runtime_error naming the variable
// if it has none.
const sr_key_info* KeyInfo(const DeviceName& name, const std::string& key);
// Whether the driver takes the key when it scans, not from the device.
bool ScansWith(const sr_dev_driver* driver, std::uint32_t key);
