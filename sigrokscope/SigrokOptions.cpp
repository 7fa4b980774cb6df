// The device name's options converted for libsigrok.
#include "SigrokOptions.h"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <stdexcept>

Variant ToVariant(const sr_key_info& key, const std::string& text)
{
    const std::string given = "\"" + text + "\"";
    const std::string option = "the option \"" + std::string(key.id) + "\"";
    const auto Sunk = [](GVariant* value) { return Variant(value ? g_variant_ref_sink(value) : nullptr); };
    char* end = nullptr;
    switch (key.datatype) {
    case SR_T_STRING:
        return Sunk(g_variant_new_string(text.c_str()));
    case SR_T_UINT64: {
        // sr_parse_sizestring reads "-1" as 2^64 - 1, and a number beyond
        // 2^64 as that too.
        if (text.find_first_not_of(' ') != std::string::npos && text[text.find_first_not_of(' ')] == '-')
            throw std::invalid_argument(given + " is negative, and " + option + " takes no negative value");
        errno = 0;
        std::strtoull(text.c_str(), nullptr, 10);
        if (errno == ERANGE)
            throw std::invalid_argument(given + " is out of the range of " + option + ", 0 to 2^64 - 1");
        std::uint64_t number = 0;
        return Sunk(sr_parse_sizestring(text.c_str(), &number) == SR_OK ? g_variant_new_uint64(number) : nullptr);
    }
    case SR_T_INT32: {
        errno = 0;
        const long number = std::strtol(text.c_str(), &end, 10);
        if (text.empty() || *end != '\0')
            return Sunk(nullptr);
        if (errno == ERANGE || number < std::numeric_limits<gint32>::min()
            || number > std::numeric_limits<gint32>::max())
            throw std::invalid_argument(given + " is out of the range of " + option + ", -2147483648 to 2147483647");
        return Sunk(g_variant_new_int32(gint32(number)));
    }
    case SR_T_FLOAT: {
        const double number = g_ascii_strtod(text.c_str(), &end);
        return Sunk(!text.empty() && *end == '\0' ? g_variant_new_double(number) : nullptr);
    }
    case SR_T_BOOL: {
        // sr_parse_boolstring takes any other word for false, and words that
        // merely start as these ("onion") for true; an empty value is true.
        for (const char* yes : {"", "true", "yes", "on", "1"})
            if (g_ascii_strcasecmp(text.c_str(), yes) == 0)
                return Sunk(g_variant_new_boolean(TRUE));
        for (const char* no : {"false", "no", "off", "0"})
            if (g_ascii_strcasecmp(text.c_str(), no) == 0)
                return Sunk(g_variant_new_boolean(FALSE));
        throw std::invalid_argument(
            given + " is no value for " + option + ", which is true or false (yes or no, on or off, 1 or 0)");
    }
    case SR_T_RATIONAL_VOLT: {
        std::uint64_t p = 0, q = 0;
        return Sunk(sr_parse_voltage(text.c_str(), &p, &q) == SR_OK ? g_variant_new("(tt)", p, q) : nullptr);
    }
    case SR_T_RATIONAL_PERIOD: {
        std::uint64_t p = 0, q = 0;
        return Sunk(sr_parse_period(text.c_str(), &p, &q) == SR_OK ? g_variant_new("(tt)", p, q) : nullptr);
    }
    default:
        return Sunk(nullptr);
    }
}

const sr_key_info* KeyInfo(const DeviceName& name, const std::string& key)
{
    const sr_key_info* info = sr_key_info_name_get(SR_KEY_CONFIG, key.c_str());
    if (!info)
        name.Refuse("libsigrok has no option \"" + key + "\"");
    return info;
}

bool ScansWith(const sr_dev_driver* driver, std::uint32_t key)
{
    GArray* keys = sr_driver_scan_options_list(driver);
    bool found = false;
    for (guint k = 0; keys && k < keys->len; ++k)
        found = found || g_array_index(keys, std::uint32_t, k) == key;
    if (keys)
        g_array_free(keys, TRUE);
    return found;
}

ScanOptions::ScanOptions(const DeviceName& name, const sr_dev_driver* driver)
{
    for (const auto& [key, text] : name.options) {
        if (key.find('.') != std::string::npos)
            continue; // a channel group's setting
        const sr_key_info* info = KeyInfo(name, key);
        if (!ScansWith(driver, info->key))
            continue;
        try {
            values.push_back(ToVariant(*info, text));
        } catch (const std::invalid_argument& refused) {
            name.Refuse(refused.what());
        }
        if (!values.back())
            name.Refuse(
                std::string("\"").append(text).append("\" is no value for the option \"").append(key).append("\""));
        configs.push_back(sr_config{info->key, values.back().get()});
    }
    for (sr_config& config : configs)
        list = g_slist_append(list, &config);
}
