// The device name: QUORVAL_DEVICE parsed, and its refusals worded alike.
#include "DeviceName.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string_view>

namespace {

// Every refusal in this file ends here, so each message quotes the whole value and the expected
// form before the reason.
[[noreturn]] void Malformed(const std::string& value, const std::string& why)
{
    throw std::runtime_error("QUORVAL_DEVICE=\"" + value
        + "\" does not name a device the way sigrok-cli's --driver does (a driver and its "
          "options, e.g. demo or rigol-ds:conn=tcp-raw/192.168.1.5/5555): "
        + why + ".");
}

} // namespace

DeviceName DeviceName::Parse(const std::string& value)
{
    DeviceName name;
    name.value = value;
    std::size_t start = 0;
    for (bool first = true;; first = false) {
        // At the last part find gives npos, so end - start wraps to a huge length and substr takes
        // the rest of the string.
        const std::size_t end = value.find(':', start);
        const std::string part = value.substr(start, end - start);
        if (first) {
            // An empty value lands here too, as does a value that starts with ':'.
            if (part.empty())
                Malformed(value, "no driver before the first ':'");
            name.driver = part;
        } else {
            const std::size_t equals = part.find('=');
            // A trailing ':' or a '::' gives an empty part, refused here; equals == 0 means an
            // empty key, while an empty value after '=' passes.
            if (equals == std::string::npos || equals == 0)
                Malformed(value, "the option \"" + part + "\" is not key=value");
            if (part[0] == '.')
                Malformed(value, "the option \"" + part + "\" names no channel group before its '.'");
            // Options keep their order, and a repeated key is kept as often as it is given.
            name.options.emplace_back(part.substr(0, equals), part.substr(equals + 1));
        }
        if (end == std::string::npos)
            return name;
        start = end + 1;
    }
}

void DeviceName::Refuse(const std::string& why) const
{
    Malformed(value, why);
}

std::string DeviceName::Connection() const
{
    // When conn is given more than once, the first one wins.
    for (const auto& [key, text] : options)
        if (key == "conn")
            return text;
    return "";
}

bool DeviceName::OnTheNetwork() const
{
    const std::string connection = Connection();
    // rfind from position 0 can match only at the start, so this is a prefix test.
    for (const char* prefix : {"tcp-raw/", "tcp-rigol/", "vxi/"})
        if (connection.rfind(prefix, 0) == 0)
            return true;
    return false;
}

bool DeviceName::SettingsReadOnlyAtOpen() const
{
    // From each driver's dev_open in libsigrok 0.5.2 (rigol_ds_get_dev_cfg,
    // hmo_scope_state_get, lecroy_xstream_state_get, dlm_scope_state_query,
    // siglent_sds_get_dev_cfg).
    constexpr std::array<std::string_view, 5> readers{
        "rigol-ds", "hameg-hmo", "lecroy-xstream", "yokogawa-dlm", "siglent-sds"};
    return std::find(readers.begin(), readers.end(), driver) != readers.end();
}
