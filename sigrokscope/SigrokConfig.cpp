// A device's settings read through libsigrok's config access.
#include "SigrokConfig.h"

#include <map>
#include <tuple>
#include <utility>

namespace {

// The capabilities asked, by device, group and key. The helper reads on one
// thread.
std::map<std::tuple<const sr_dev_inst*, const sr_channel_group*, std::uint32_t>, unsigned> capabilities;

Variant SettingIn(const sr_dev_inst* device, const sr_channel_group* where, std::uint32_t key, const GVariantType* type)
{
    GVariant* value = nullptr;
    if ((Capabilities(device, where, key) & SR_CONF_GET) == 0
        || sr_config_get(sr_dev_inst_driver_get(device), device, where, key, &value) != SR_OK)
        return nullptr;
    Variant owned(value);
    return g_variant_is_of_type(value, type) ? std::move(owned) : nullptr;
}

} // namespace

unsigned Capabilities(const sr_dev_inst* device, const sr_channel_group* group, std::uint32_t key)
{
    const auto [known, added] = capabilities.try_emplace({device, group, key}, 0);
    if (added)
        known->second = unsigned(sr_dev_config_capabilities_list(device, group, int(key)));
    return known->second;
}

void ForgetCapabilities(const sr_dev_inst* device)
{
    std::erase_if(capabilities, [device](const auto& known) { return std::get<0>(known.first) == device; });
}

Variant Setting(const sr_dev_inst* device, const sr_channel_group* group, std::uint32_t key, const GVariantType* type)
{
    if (group)
        if (Variant value = SettingIn(device, group, key, type))
            return value;
    return SettingIn(device, nullptr, key, type);
}

const sr_channel_group* GroupOf(const sr_dev_inst* device, sr_channel* channel)
{
    const sr_channel_group* holding = nullptr;
    for (GSList* item = sr_dev_inst_channel_groups_get(device); item; item = item->next) {
        const auto* group = static_cast<const sr_channel_group*>(item->data);
        if (!g_slist_find(group->channels, channel))
            continue;
        if (g_slist_length(group->channels) == 1)
            return group;
        if (!holding)
            holding = group;
    }
    return holding;
}
