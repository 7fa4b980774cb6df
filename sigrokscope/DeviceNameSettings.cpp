// The device name's settings: read from the name, checked against what the
// driver lists, and set on the opened device.
#include "DeviceNameSettings.h"

#include "SigrokOptions.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace {

// What libsigrok lists for the key, or null. sr_config_list gives the list
// sunk already, with the one reference that is the caller's.
Variant Listed(const sr_dev_inst* device, const sr_channel_group* group, std::uint32_t key)
{
    GVariant* list = nullptr;
    if ((Capabilities(device, group, key) & SR_CONF_LIST) == 0
        || sr_config_list(sr_dev_inst_driver_get(device), device, group, key, &list) != SR_OK)
        return nullptr;
    return Variant(list);
}

// A listed value as sigrok-cli's --config writes it: "500mV", "8M".
std::string InputForm(std::uint32_t key, GVariant* value)
{
    std::string text;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE("(tt)"))) {
        guint64 p = 0, q = 1;
        g_variant_get(value, "(tt)", &p, &q);
        char* written = key == SR_CONF_VDIV ? sr_voltage_string(p, q) : sr_period_string(p, q);
        text = written;
        g_free(written);
    } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT64) && key == SR_CONF_SAMPLERATE) {
        char* written = sr_samplerate_string(g_variant_get_uint64(value));
        text = written;
        g_free(written);
        if (text.size() > 2 && text.compare(text.size() - 2, 2, "Hz") == 0)
            text.erase(text.size() - 2);
    } else if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
        return g_variant_get_string(value, nullptr);
    } else {
        char* written = g_variant_print(value, FALSE);
        text = written;
        g_free(written);
    }
    std::string compact;
    for (const char c : text)
        if (c != ' ')
            compact += c;
    return compact;
}

// Whether two values are the same, whatever their spelling: 1000mV is 1V.
bool SameValue(GVariant* a, GVariant* b)
{
    if (!g_variant_type_equal(g_variant_get_type(a), g_variant_get_type(b)))
        return false;
    if (g_variant_is_of_type(a, G_VARIANT_TYPE("(tt)"))) {
        guint64 p1 = 0, q1 = 1, p2 = 0, q2 = 1;
        g_variant_get(a, "(tt)", &p1, &q1);
        g_variant_get(b, "(tt)", &p2, &q2);
        return double(p1) * double(q2) == double(p2) * double(q1);
    }
    if (g_variant_is_of_type(a, G_VARIANT_TYPE_DOUBLE))
        return std::abs(g_variant_get_double(a) - g_variant_get_double(b)) <= 1e-9 * std::abs(g_variant_get_double(b));
    return g_variant_equal(a, b);
}

// The values that a list holds: its items, or a device's sample rates
// ({"samplerates": [...]}).
std::vector<GVariant*> Items(GVariant* list)
{
    std::vector<GVariant*> items;
    if (g_variant_is_of_type(list, G_VARIANT_TYPE_VARDICT)) {
        if (GVariant* rates = g_variant_lookup_value(list, "samplerates", G_VARIANT_TYPE("at"))) {
            for (gsize k = 0; k < g_variant_n_children(rates); ++k)
                items.push_back(g_variant_get_child_value(rates, k));
            g_variant_unref(rates);
        }
    } else if (g_variant_is_container(list)) {
        for (gsize k = 0; k < g_variant_n_children(list); ++k)
            items.push_back(g_variant_get_child_value(list, k));
    }
    return items;
}

} // namespace

DeviceNameSettings::DeviceNameSettings(const DeviceName& name, const sr_dev_driver* driver)
{
    for (const auto& [key, text] : name.options) {
        const std::size_t dot = key.find('.');
        const std::string group = dot == std::string::npos ? "" : key.substr(0, dot);
        const sr_key_info* info = KeyInfo(name, key.substr(dot == std::string::npos ? 0 : dot + 1));
        if (group.empty() && ScansWith(driver, info->key))
            continue;
        try {
            settings.push_back({group, info, text, std::string(key).append("=").append(text), ToVariant(*info, text)});
        } catch (const std::invalid_argument& refused) {
            name.Refuse(refused.what());
        }
    }
}

void DeviceNameSettings::Apply(const sr_dev_inst* device) const
{
    for (const Setting& setting : settings) {
        std::vector<const sr_channel_group*> groups;
        std::string names;
        for (GSList* item = sr_dev_inst_channel_groups_get(device); item; item = item->next) {
            const auto* group = static_cast<const sr_channel_group*>(item->data);
            names += (names.empty() ? "" : ", ") + std::string(group->name);
            if (setting.group.empty() ? (Capabilities(device, group, setting.info->key) & SR_CONF_SET) != 0
                                      : setting.group == group->name)
                groups.push_back(group);
        }
        if (!setting.group.empty() && groups.empty())
            throw std::runtime_error(setting.given + ": the device has no channel group " + setting.group
                + (names.empty() ? "" : "; its groups are " + names));
        if (setting.group.empty() && (Capabilities(device, nullptr, setting.info->key) & SR_CONF_SET) != 0)
            ApplyTo(device, nullptr, setting);
        else if (!groups.empty())
            for (const sr_channel_group* group : groups)
                ApplyTo(device, group, setting);
        else
            throw std::runtime_error(setting.given + ": the device has no setting " + setting.info->id);
    }
}

void DeviceNameSettings::ApplyTo(const sr_dev_inst* device, const sr_channel_group* group, const Setting& setting)
{
    const std::uint32_t key = setting.info->key;
    if ((Capabilities(device, group, key) & SR_CONF_SET) == 0)
        throw std::runtime_error(setting.given
            + (group ? ": the device's channel group " + std::string(group->name) + " has no setting "
                     : std::string(": the device has no setting "))
            + setting.info->id);
    const Variant& value = setting.value; // null for a text that is no value of the type
    // The driver's own list decides, and the value goes in its spelling:
    // some drivers quietly set another value for one they do not list, and
    // some refuse 1000mV for 1V.
    Variant chosen = value ? Variant(g_variant_ref(value.get())) : nullptr;
    if (const Variant list = Listed(device, group, key)) {
        const std::vector<GVariant*> items = Items(list.get());
        bool listed = false;
        std::string takes;
        for (GVariant* item : items) {
            if (!listed && value && SameValue(value.get(), item)) {
                listed = true;
                chosen.reset(g_variant_ref(item));
            }
            takes += (takes.empty() ? "" : ", ") + InputForm(key, item);
            g_variant_unref(item);
        }
        if (!items.empty() && !listed)
            throw std::runtime_error(setting.given + ": the device takes " + takes);
    }
    if (!chosen)
        throw std::runtime_error(setting.given + ": \"" + setting.text + "\" is no value for " + setting.info->id);
    const int set = sr_config_set(device, group, key, chosen.get()); // which takes a reference and drops it
    if (set != SR_OK)
        throw std::runtime_error(setting.given + ": the device refused it (" + sr_strerror(set) + ")");
}
