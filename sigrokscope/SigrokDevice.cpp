#include "SigrokDevice.h"

#include "CaptureSlots.h"
#include "CountMapping.h"

#include <libsigrok/libsigrok.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace {

using namespace std::chrono_literals;

constexpr auto retryAfter = 3s; // a failed open is not retried sooner: a rescan can take long

// A driver and its options, split at sigrok-cli's ':' alone.
struct DeviceName {
    std::string driver;
    std::vector<std::pair<std::string, std::string>> options; // key, value
};

[[noreturn]] void Malformed(const std::string& value, const std::string& why)
{
    throw std::runtime_error("QUORVAL_DEVICE=\"" + value
        + "\" does not name a device the way sigrok-cli's --driver does (a driver and its "
          "options, e.g. demo or rigol-ds:conn=tcp-raw/192.168.1.5/5555): "
        + why + ".");
}

DeviceName ParseDeviceName(const std::string& value)
{
    DeviceName name;
    std::size_t start = 0;
    for (bool first = true;; first = false) {
        const std::size_t end = value.find(':', start);
        const std::string part = value.substr(start, end - start);
        if (first) {
            if (part.empty())
                Malformed(value, "no driver before the first ':'");
            name.driver = part;
        } else {
            const std::size_t equals = part.find('=');
            if (equals == std::string::npos || equals == 0)
                Malformed(value, "the option \"" + part + "\" is not key=value");
            name.options.emplace_back(part.substr(0, equals), part.substr(equals + 1));
        }
        if (end == std::string::npos)
            return name;
        start = end + 1;
    }
}

// libsigrok's last warning or error, for the failure messages. Its log is
// one for the process, and a scan may log from a thread of its own.
std::mutex warningLock;
std::string lastWarning;

int ReceiveLog(void* /*data*/, int level, const char* format, va_list arguments)
{
    std::array<char, 512> line{};
    std::vsnprintf(line.data(), line.size(), format, arguments);
    if (level <= SR_LOG_WARN) {
        const std::scoped_lock lock(warningLock);
        lastWarning = line.data();
        std::fprintf(stderr, "libsigrok: %s\n", line.data());
    }
    return 0;
}

void ForgetWarning()
{
    const std::scoped_lock lock(warningLock);
    lastWarning.clear();
}

// " libsigrok says: ..." if it said anything since ForgetWarning.
std::string WhatLibsigrokSaid()
{
    const std::scoped_lock lock(warningLock);
    return lastWarning.empty() ? "" : " libsigrok says: " + lastWarning;
}

struct VariantFree {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
using Variant = std::unique_ptr<GVariant, VariantFree>;

// The scan options, as sr_driver_scan takes them.
class ScanOptions {
public:
    ScanOptions(const std::string& value, const DeviceName& name)
    {
        for (const auto& [key, text] : name.options) {
            const sr_key_info* info = sr_key_info_name_get(SR_KEY_CONFIG, key.c_str());
            if (!info)
                Malformed(value, "libsigrok has no option \"" + key + "\"");
            GVariant* data = ToVariant(info->datatype, text);
            if (!data)
                Malformed(value,
                    std::string("\"").append(text).append("\" is no value for the option \"").append(key).append("\""));
            configs.push_back(sr_config{info->key, g_variant_ref_sink(data)});
        }
        for (sr_config& config : configs)
            list = g_slist_append(list, &config);
    }
    ScanOptions(const ScanOptions&) = delete;
    ScanOptions& operator=(const ScanOptions&) = delete;
    ~ScanOptions()
    {
        g_slist_free(list);
        for (const sr_config& config : configs)
            g_variant_unref(config.data);
    }

    GSList* List() const { return list; }

private:
    static GVariant* ToVariant(int type, const std::string& text)
    {
        char* end = nullptr;
        switch (type) {
        case SR_T_STRING:
            return g_variant_new_string(text.c_str());
        case SR_T_UINT64: {
            std::uint64_t number = 0;
            return sr_parse_sizestring(text.c_str(), &number) == SR_OK ? g_variant_new_uint64(number) : nullptr;
        }
        case SR_T_INT32: {
            const long number = std::strtol(text.c_str(), &end, 10);
            return !text.empty() && *end == '\0' ? g_variant_new_int32(gint32(number)) : nullptr;
        }
        case SR_T_FLOAT: {
            const double number = g_ascii_strtod(text.c_str(), &end);
            return !text.empty() && *end == '\0' ? g_variant_new_double(number) : nullptr;
        }
        case SR_T_BOOL:
            return g_variant_new_boolean(sr_parse_boolstring(text.c_str()));
        default:
            return nullptr;
        }
    }

    std::vector<sr_config> configs;
    GSList* list = nullptr;
};

bool Gettable(const sr_dev_inst* device, const sr_channel_group* group, std::uint32_t key)
{
    return (unsigned(sr_dev_config_capabilities_list(device, group, int(key))) & SR_CONF_GET) != 0;
}

bool Settable(const sr_dev_inst* device, std::uint32_t key)
{
    return (unsigned(sr_dev_config_capabilities_list(device, nullptr, int(key))) & SR_CONF_SET) != 0;
}

Variant SettingIn(const sr_dev_inst* device, const sr_channel_group* where, std::uint32_t key, const GVariantType* type)
{
    GVariant* value = nullptr;
    if (!Gettable(device, where, key)
        || sr_config_get(sr_dev_inst_driver_get(device), device, where, key, &value) != SR_OK)
        return nullptr;
    Variant owned(value);
    return g_variant_is_of_type(value, type) ? std::move(owned) : nullptr;
}

// A setting of the channel's group, else of the device; null if neither has
// it. The capabilities are asked first: asking for a key that the device
// lacks makes libsigrok log an error.
Variant Setting(const sr_dev_inst* device, const sr_channel_group* group, std::uint32_t key, const GVariantType* type)
{
    if (group)
        if (Variant value = SettingIn(device, group, key, type))
            return value;
    return SettingIn(device, nullptr, key, type);
}

// The channel's own group if it has one, else the first group holding it.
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

} // namespace

struct SigrokDevice::Capture {
    sr_channel* channel = nullptr;
    sr_session* session = nullptr;
    std::vector<float> volts;
    bool stopping = false;
    bool timedOut = false;

    void Stop()
    {
        if (!stopping)
            sr_session_stop(session);
        stopping = true;
    }
};

SigrokDevice::SigrokDevice(std::string device, Clock::duration bound)
    : name(std::move(device))
    , bound(bound)
{
    sr_log_loglevel_set(SR_LOG_WARN);
    sr_log_callback_set(&ReceiveLog, nullptr);
}

SigrokDevice::~SigrokDevice()
{
    // A scan that still waits for its device keeps using libsigrok: it is
    // left to the end of the process.
    if (opening.valid()) {
        if (opening.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            return;
        try {
            device = opening.get();
        } catch (...) {
            // An open that failed left nothing to close.
        }
    }
    Close();
    // Ends libsigrok's own threads too, before the module could be unloaded.
    if (context)
        sr_exit(context);
}

bool SigrokDevice::DataReady()
{
    try {
        Open();
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

void SigrokDevice::Read(int channel, std::int32_t* record)
{
    Open();
    ForgetWarning();
    if (std::size_t(channel) > analogChannels.size())
        Fail("the device has " + std::to_string(analogChannels.size())
            + " analog channel, so there is no channel 2 to read");
    Capture capture;
    capture.channel = analogChannels[std::size_t(channel - 1)];
    capture.session = session;
    const std::string channelName = capture.channel->name;

    VoltCapture volts;
    const sr_channel_group* group = GroupOf(device, capture.channel);
    if (Variant rate = Setting(device, group, SR_CONF_SAMPLERATE, G_VARIANT_TYPE_UINT64))
        volts.sampleRate = g_variant_get_uint64(rate.get());
    Variant perDivision = Setting(device, group, SR_CONF_VDIV, G_VARIANT_TYPE("(tt)"));
    Variant divisions = Setting(device, group, SR_CONF_NUM_VDIV, G_VARIANT_TYPE_INT32);
    if (perDivision && divisions) {
        guint64 numerator = 0, denominator = 1;
        g_variant_get(perDivision.get(), "(tt)", &numerator, &denominator);
        volts.span = double(numerator) / double(denominator) * g_variant_get_int32(divisions.get());
    } else if (Variant amplitude = Setting(device, group, SR_CONF_AMPLITUDE, G_VARIANT_TYPE_DOUBLE)) {
        volts.span = 2 * g_variant_get_double(amplitude.get());
    }
    if (!(volts.span > 0))
        Fail("the device tells no voltage range for its channel " + channelName
            + " (neither volts per division nor an amplitude), so its samples cannot be given in counts");
    if (Variant offset = Setting(device, group, SR_CONF_OFFSET, G_VARIANT_TYPE_DOUBLE))
        volts.offset = g_variant_get_double(offset.get());

    try {
        TakeCapture(capture);
    } catch (const std::runtime_error&) {
        Close(); // a device that failed is opened afresh at the next call
        throw;
    }
    volts.volts = capture.volts;
    WriteCapture(volts, record);
}

void SigrokDevice::Open()
{
    if (!opening.valid()) {
        if (device)
            return;
        if (!openFailure.empty() && Clock::now() - failedAt < retryAfter)
            throw std::runtime_error(openFailure);
    }
    try {
        if (!opening.valid())
            StartOpening();
        if (opening.wait_for(bound) != std::future_status::ready)
            throw std::runtime_error("QUORVAL_DEVICE=" + name + ": the device did not answer within "
                + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(bound).count())
                + " ms. It is still being looked for; the next click waits for it again.");
        FinishOpening(opening.get());
        openFailure.clear();
    } catch (const std::runtime_error& failure) {
        if (opening.valid())
            throw; // still looking: not a failure to remember
        Close();
        openFailure = failure.what();
        failedAt = Clock::now();
        throw;
    }
}

// The scan and the open run on a thread of their own, because a device on the
// LAN that does not answer holds them for as long as the network lets it.
void SigrokDevice::StartOpening()
{
    ForgetWarning();
    const DeviceName parsed = ParseDeviceName(name);
    if (!context && sr_init(&context) != SR_OK) {
        context = nullptr;
        Fail("libsigrok could not start");
    }
    if (!driver) {
        sr_dev_driver* found = nullptr;
        for (sr_dev_driver** each = sr_driver_list(context); each && *each; ++each)
            if (parsed.driver == (*each)->name)
                found = *each;
        if (!found)
            throw std::runtime_error("QUORVAL_DEVICE=" + name + ": libsigrok has no driver \"" + parsed.driver
                + "\"; sigrok-cli -L lists its drivers.");
        if (sr_driver_init(context, found) != SR_OK)
            Fail("libsigrok could not start its driver " + parsed.driver);
        driver = found;
    }

    auto options = std::make_shared<const ScanOptions>(name, parsed);
    std::promise<sr_dev_inst*> opened;
    opening = opened.get_future();
    std::thread([driver = driver, options, opened = std::move(opened), name = name]() mutable {
        GSList* found = sr_driver_scan(driver, options->List());
        if (!found) {
            opened.set_exception(std::make_exception_ptr(std::runtime_error(
                "No oscilloscope found for QUORVAL_DEVICE=" + name
                + ": is it plugged in, and may this user open it (udev rules of libsigrok4)?" + WhatLibsigrokSaid())));
            return;
        }
        auto* device = static_cast<sr_dev_inst*>(found->data);
        g_slist_free(found);
        if (sr_dev_open(device) != SR_OK) {
            sr_dev_clear(driver);
            opened.set_exception(std::make_exception_ptr(std::runtime_error("The oscilloscope for QUORVAL_DEVICE="
                + name + " was found but cannot be opened: may this user open it (udev rules of libsigrok4)?"
                + WhatLibsigrokSaid())));
            return;
        }
        opened.set_value(device);
    }).detach();
}

void SigrokDevice::FinishOpening(sr_dev_inst* opened)
{
    device = opened;
    for (GSList* item = sr_dev_inst_channels_get(device); item; item = item->next) {
        auto* channel = static_cast<sr_channel*>(item->data);
        if (channel->type == SR_CHANNEL_ANALOG)
            analogChannels.push_back(channel);
    }
    if (analogChannels.empty())
        Fail("the device has no analog channel: it is no oscilloscope");

    // What a single capture needs: at most as many samples as the record
    // holds, or else one frame.
    if (Settable(device, SR_CONF_LIMIT_SAMPLES))
        sr_config_set(device, nullptr, SR_CONF_LIMIT_SAMPLES, g_variant_new_uint64(SampleSlots));
    else if (Settable(device, SR_CONF_LIMIT_FRAMES))
        sr_config_set(device, nullptr, SR_CONF_LIMIT_FRAMES, g_variant_new_uint64(1));

    if (sr_session_new(context, &session) != SR_OK) {
        session = nullptr;
        Fail("libsigrok could not make a session");
    }
    sr_session_dev_add(session, device);
}

void SigrokDevice::Close()
{
    if (session)
        sr_session_destroy(session);
    session = nullptr;
    if (device) {
        sr_dev_close(device);
        sr_dev_clear(driver);
    }
    device = nullptr;
    analogChannels.clear();
}

void SigrokDevice::Fail(const std::string& cause)
{
    throw std::runtime_error("QUORVAL_DEVICE=" + name + ": " + cause + "." + WhatLibsigrokSaid());
}

void SigrokDevice::TakeCapture(Capture& capture)
{
    sr_channel* channel = capture.channel;
    if (!channel->enabled)
        sr_dev_channel_enable(channel, TRUE);
    sr_session_datafeed_callback_remove_all(session);
    sr_session_datafeed_callback_add(session, &SigrokDevice::ReceivePacket, &capture);

    // The session runs a main loop on the thread's default context, which on
    // this thread is the window's own event loop: a click during a capture
    // would start a read inside this one. A private context keeps reads one
    // at a time, and a timeout on it bounds a device that never finishes.
    GMainContext* own = g_main_context_new();
    g_main_context_push_thread_default(own);
    const int started = sr_session_start(session);
    if (started == SR_OK) {
        GSource* timeout
            = g_timeout_source_new(guint(std::chrono::duration_cast<std::chrono::milliseconds>(bound).count()));
        g_source_set_callback(
            timeout,
            [](gpointer data) -> gboolean {
                auto* stopped = static_cast<Capture*>(data);
                stopped->timedOut = true;
                stopped->Stop();
                return G_SOURCE_REMOVE;
            },
            &capture, nullptr);
        g_source_attach(timeout, own);
        sr_session_run(session);
        g_source_destroy(timeout);
        g_source_unref(timeout);
    }
    g_main_context_pop_thread_default(own);
    g_main_context_unref(own);

    if (started != SR_OK)
        Fail(std::string("the device could not start a capture: ") + sr_strerror(started));
    // A capture cut short holds too few samples, and no record is made of it.
    if (capture.timedOut)
        Fail("the device did not finish a capture within "
            + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(bound).count())
            + " ms, and the capture was stopped");
    if (capture.volts.empty())
        Fail(std::string("the capture ended without samples of channel ") + channel->name);
}

void SigrokDevice::ReceivePacket(const sr_dev_inst* /*device*/, const sr_datafeed_packet* packet, void* data)
{
    auto& capture = *static_cast<Capture*>(data);
    if (packet->type == SR_DF_FRAME_END && !capture.volts.empty()) {
        capture.Stop(); // one frame is one capture
    } else if (packet->type == SR_DF_ANALOG && !capture.stopping) {
        const auto* analog = static_cast<const sr_datafeed_analog*>(packet->payload);
        const GSList* channels = analog->meaning->channels;
        if (!channels || channels->next || channels->data != capture.channel)
            return;
        std::vector<float> volts(analog->num_samples);
        if (sr_analog_to_float(analog, volts.data()) != SR_OK)
            return;
        const std::size_t taken = std::min(volts.size(), SampleSlots - capture.volts.size());
        capture.volts.insert(capture.volts.end(), volts.begin(), volts.begin() + std::ptrdiff_t(taken));
        if (capture.volts.size() == SampleSlots)
            capture.Stop();
    }
}
