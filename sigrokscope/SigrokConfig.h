#pragma once

// libsigrok's config access for an open device (sr_config_get and its
// capabilities): a device's settings as libsigrok tells them, by channel
// group, and the GVariants that hold them.
#include <libsigrok/libsigrok.h>

#include <cstdint>
#include <memory>

// A GVariant with its one reference.
struct VariantFree {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
using Variant = std::unique_ptr<GVariant, VariantFree>;

// What libsigrok may do with the key on the group, or on the device if the
// group is null: SR_CONF_GET, SR_CONF_SET and SR_CONF_LIST, or'd. Asked of
// libsigrok once a key while the device is open: libsigrok makes the list of
// all of the device's keys to answer for one, and a read asks for several.
unsigned Capabilities(const sr_dev_inst* device, const sr_channel_group* group, std::uint32_t key);

// Forgets the device's capabilities; called as it closes.
void ForgetCapabilities(const sr_dev_inst* device);

// A setting of the channel's group, else of the device; null if neither has
// it or it is not of `type`. The capabilities are asked first: asking for a
// key that the device lacks makes libsigrok log an error.
Variant Setting(const sr_dev_inst* device, const sr_channel_group* group, std::uint32_t key, const GVariantType* type);

// The channel's own group if it has one, else the first group holding it.
const sr_channel_group* GroupOf(const sr_dev_inst* device, sr_channel* channel);
