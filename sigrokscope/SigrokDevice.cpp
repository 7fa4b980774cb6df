#include "SigrokDevice.h"

#include "CaptureSlots.h"
#include "CountMapping.h"

#include <libsigrok/libsigrok.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string_view>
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

// libsigrok's last warning or error, for the failure messages; nothing goes
// to stderr. Its log is one for the process, so what it says is kept for
// the thread it says it on: a worker left waiting in the background cannot
// put its words into another's message. A map, not thread_local storage:
// LeakSanitizer's runtime misreads a loaded module's dynamic TLS and crashes
// at the end of the process. Never destroyed, since a device's closing may
// still log then.
struct Warnings {
    std::mutex lock;
    std::map<std::thread::id, std::string> byThread;
};

Warnings& LastWarnings()
{
    static auto* const warnings = new Warnings; // NOLINT(cppcoreguidelines-owning-memory)
    return *warnings;
}

int ReceiveLog(void* /*data*/, int level, const char* format, va_list arguments)
{
    std::array<char, 512> line{};
    std::vsnprintf(line.data(), line.size(), format, arguments);
    // rigol-ds logs this as an error at the end of every read over raw TCP,
    // whose reads end where a receive returns less than it asked for: the
    // capture is whole, so it is no cause of anything.
    if (level <= SR_LOG_WARN && std::string_view(line.data()) != "Read should have been completed") {
        Warnings& warnings = LastWarnings();
        const std::lock_guard hold(warnings.lock);
        warnings.byThread[std::this_thread::get_id()] = line.data();
    }
    return 0;
}

void ForgetWarning()
{
    Warnings& warnings = LastWarnings();
    const std::lock_guard hold(warnings.lock);
    warnings.byThread.erase(std::this_thread::get_id());
}

// " libsigrok says: ..." if it said anything on this thread since ForgetWarning.
std::string WhatLibsigrokSaid()
{
    Warnings& warnings = LastWarnings();
    const std::lock_guard hold(warnings.lock);
    const auto said = warnings.byThread.find(std::this_thread::get_id());
    return said == warnings.byThread.end() ? "" : " libsigrok says: " + said->second;
}

// A send on a connection that the device has dropped raises SIGPIPE, whose
// default action ends the process. The threads that talk to the device block
// it, and take any that is pending before they end; the process's own
// disposition, which is the program's, stays as it is.
void BlockSigpipe()
{
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

void TakePendingSigpipe()
{
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigset_t pending;
    const timespec now{};
    while (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1
        && sigtimedwait(&pipe, nullptr, &now) == SIGPIPE) { }
}

// Runs work() on a thread of its own that talks to the device.
template <typename Result, typename Work> std::future<Result> OnWorker(Work work)
{
    std::promise<Result> promise;
    std::future<Result> result = promise.get_future();
    std::thread([work = std::move(work), promise = std::move(promise)]() mutable {
        BlockSigpipe();
        try {
            Result value = work();
            TakePendingSigpipe();
            promise.set_value(std::move(value));
        } catch (...) {
            TakePendingSigpipe();
            promise.set_exception(std::current_exception());
        }
    }).detach();
    return result;
}

// A failure to find or open the device, which is remembered for a while.
class OpenFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The value of the option "conn", or "".
std::string ConnectionOf(const DeviceName& name)
{
    for (const auto& [key, value] : name.options)
        if (key == "conn")
            return value;
    return "";
}

bool OnTheNetwork(const std::string& connection)
{
    for (const char* prefix : {"tcp-raw/", "tcp-rigol/", "vxi/"})
        if (connection.rfind(prefix, 0) == 0)
            return true;
    return false;
}

std::string Milliseconds(std::chrono::steady_clock::duration duration)
{
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count()) + " ms";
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

struct SigrokDevice::Taken {
    std::uint64_t sampleRate = 0;
    double span = 0;
    double bottom = 0;
    std::vector<float> volts;
};

struct SigrokDevice::Link {
    explicit Link(std::string name)
        : name(std::move(name))
    {
    }

    // Opens the device if need be; for a channel, captures it too.
    std::shared_ptr<Taken> Run(int channel, Clock::time_point deadline);
    bool IsOpen() const { return device != nullptr; }
    void Close();
    void Exit();

    // A worker ran past the bound, so the device is in a state nobody knows:
    // the next worker closes it and opens it afresh.
    std::atomic<bool> abandoned = false;

private:
    struct Capture;

    void Open();
    void FinishOpening(sr_dev_inst* opened);
    std::shared_ptr<Taken> Read(int channel, Clock::time_point deadline);
    void TakeCapture(Capture& capture, Clock::time_point deadline);
    static void ReceivePacket(const sr_dev_inst* device, const sr_datafeed_packet* packet, void* data);
    [[noreturn]] void Fail(const std::string& cause) const;

    std::string name;
    sr_context* context = nullptr;
    sr_dev_driver* driver = nullptr;
    sr_dev_inst* device = nullptr; // while open
    sr_session* session = nullptr; // while open
    std::vector<sr_channel*> analogChannels;
};

struct SigrokDevice::Link::Capture {
    sr_channel* channel = nullptr;
    sr_session* session = nullptr;
    std::vector<float> volts;
    bool stopping = false;
    bool timedOut = false;

    // Set first: sr_session_stop calls the driver's stop from here, and the
    // driver may send packets that come back to ReceivePacket.
    void Stop()
    {
        if (stopping)
            return;
        stopping = true;
        sr_session_stop(session);
    }
};

SigrokDevice::SigrokDevice(std::string device, Clock::duration bound)
    : name(std::move(device))
    , bound(bound)
    , link(std::make_shared<Link>(name))
{
    sr_log_loglevel_set(SR_LOG_WARN);
    sr_log_callback_set(&ReceiveLog, nullptr);
}

SigrokDevice::~SigrokDevice()
{
    // A worker still waiting for the device keeps the link: it is left to
    // the end of the process.
    if (pending.valid() && pending.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return;
    // Closing talks to the device too, and is bounded like the rest. It also
    // ends libsigrok's own threads, before the module could be unloaded.
    OnWorker<std::shared_ptr<Taken>>([link = link] {
        link->Close();
        link->Exit();
        return std::shared_ptr<Taken>();
    }).wait_for(bound);
}

bool SigrokDevice::DataReady()
{
    try {
        RunBounded(0);
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

void SigrokDevice::Read(int channel, std::int32_t* record)
{
    const std::shared_ptr<Taken> taken = RunBounded(channel);
    WriteCapture({taken->sampleRate, taken->span, taken->bottom, taken->volts}, record);
}

std::shared_ptr<SigrokDevice::Taken> SigrokDevice::RunBounded(int channel)
{
    if (pending.valid()) {
        if (pending.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            Fail("the device is still busy with a request that it did not answer within " + Milliseconds(bound)
                + ". Try again once it has answered; it is then opened afresh");
        pending = {}; // what the abandoned worker got is out of date
    }
    if (!link->IsOpen() && !openFailure.empty() && Clock::now() - failedAt < retryAfter)
        throw std::runtime_error(openFailure);

    const Clock::time_point deadline = Clock::now() + bound;
    pending
        = OnWorker<std::shared_ptr<Taken>>([link = link, channel, deadline] { return link->Run(channel, deadline); });
    if (pending.wait_until(deadline) != std::future_status::ready) {
        link->abandoned = true;
        Fail("the device did not answer within " + Milliseconds(bound)
            + ". Until it does, it is reported busy; then it is opened afresh");
    }
    std::future<std::shared_ptr<Taken>> done = std::move(pending);
    try {
        std::shared_ptr<Taken> taken = done.get();
        openFailure.clear();
        return taken;
    } catch (const OpenFailure& failure) {
        openFailure = failure.what();
        failedAt = Clock::now();
        throw;
    }
}

void SigrokDevice::Fail(const std::string& cause) const
{
    throw std::runtime_error("QUORVAL_DEVICE=" + name + ": " + cause + ".");
}

std::shared_ptr<SigrokDevice::Taken> SigrokDevice::Link::Run(int channel, Clock::time_point deadline)
{
    ForgetWarning();
    if (abandoned.exchange(false))
        Close();
    try {
        Open();
    } catch (const std::runtime_error& failure) {
        Close();
        throw OpenFailure(failure.what());
    }
    if (channel == 0)
        return nullptr;
    try {
        return Read(channel, deadline);
    } catch (const std::runtime_error&) {
        Close(); // a device that failed is opened afresh at the next call
        throw;
    }
}

void SigrokDevice::Link::Open()
{
    if (device)
        return;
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

    const ScanOptions options(name, parsed);
    const std::string connection = ConnectionOf(parsed);
    const bool network = OnTheNetwork(connection);
    GSList* found = sr_driver_scan(driver, options.List());
    if (!found) {
        if (network)
            throw std::runtime_error("No oscilloscope answered at " + connection + " for QUORVAL_DEVICE=" + name
                + ": is the scope switched on, are its address and port right, and is its raw socket (LXI) port "
                  "enabled?"
                + WhatLibsigrokSaid());
        throw std::runtime_error("No oscilloscope found for QUORVAL_DEVICE=" + name
            + ": is it plugged in, and may this user open it (udev rules of libsigrok4)?" + WhatLibsigrokSaid());
    }
    auto* opened = static_cast<sr_dev_inst*>(found->data);
    g_slist_free(found);
    if (sr_dev_open(opened) != SR_OK) {
        sr_dev_clear(driver);
        if (network)
            throw std::runtime_error("The oscilloscope at " + connection + " for QUORVAL_DEVICE=" + name
                + " answered but could not be opened: is it still switched on, and is no other program connected "
                  "to it?"
                + WhatLibsigrokSaid());
        throw std::runtime_error("The oscilloscope for QUORVAL_DEVICE=" + name
            + " was found but cannot be opened: may this user open it (udev rules of libsigrok4)?"
            + WhatLibsigrokSaid());
    }
    FinishOpening(opened);
}

void SigrokDevice::Link::FinishOpening(sr_dev_inst* opened)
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

void SigrokDevice::Link::Close()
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

void SigrokDevice::Link::Exit()
{
    if (context)
        sr_exit(context);
    context = nullptr;
    driver = nullptr;
}

void SigrokDevice::Link::Fail(const std::string& cause) const
{
    throw std::runtime_error("QUORVAL_DEVICE=" + name + ": " + cause + "." + WhatLibsigrokSaid());
}

std::shared_ptr<SigrokDevice::Taken> SigrokDevice::Link::Read(int channel, Clock::time_point deadline)
{
    if (std::size_t(channel) > analogChannels.size())
        Fail("the device has " + std::to_string(analogChannels.size())
            + " analog channel, so there is no channel 2 to read");
    Capture capture;
    capture.channel = analogChannels[std::size_t(channel - 1)];
    capture.session = session;
    const std::string channelName = capture.channel->name;
    // Switching it on would switch it on on the scope's screen as well, and
    // leave it so (rigol-ds sends ":CHANn:DISP ON").
    if (!capture.channel->enabled)
        Fail("its channel " + channelName + " is switched off on the device; switch it on there to read it");

    auto taken = std::make_shared<Taken>();
    const sr_channel_group* group = GroupOf(device, capture.channel);
    if (Variant rate = Setting(device, group, SR_CONF_SAMPLERATE, G_VARIANT_TYPE_UINT64))
        taken->sampleRate = g_variant_get_uint64(rate.get());
    double voltsPerDivision = 0;
    double offset = 0;
    Centring centring = Centring::OffsetAdded;
    if (Variant perDivision = Setting(device, group, SR_CONF_VDIV, G_VARIANT_TYPE("(tt)"))) {
        const DriverScale* scale = ScaleOfDriver(driver->name);
        if (!scale)
            Fail(std::string("its driver ") + driver->name
                + " tells volts per division, but not how many of them its samples span, so they cannot be given "
                  "in counts; the drivers whose span is known are rigol-ds, hantek-6xxx, hantek-dso, hameg-hmo, "
                  "lecroy-xstream and yokogawa-dlm");
        guint64 numerator = 0, denominator = 1;
        g_variant_get(perDivision.get(), "(tt)", &numerator, &denominator);
        voltsPerDivision = double(numerator) / double(denominator);
        taken->span = voltsPerDivision * scale->divisions;
        centring = scale->centring;
    } else if (Variant amplitude = Setting(device, group, SR_CONF_AMPLITUDE, G_VARIANT_TYPE_DOUBLE)) {
        // The demo device, the one driver in libsigrok 0.5.2 that tells an
        // offset: it adds it to its signal.
        taken->span = 2 * g_variant_get_double(amplitude.get());
        if (Variant added = Setting(device, group, SR_CONF_OFFSET, G_VARIANT_TYPE_DOUBLE))
            offset = g_variant_get_double(added.get());
    }
    if (!(taken->span > 0))
        Fail("the device tells no voltage range for its channel " + channelName
            + " (neither volts per division nor an amplitude), so its samples cannot be given in counts");

    TakeCapture(capture, deadline);
    taken->volts = std::move(capture.volts);
    taken->bottom = WindowBottom(centring, taken->span, voltsPerDivision, offset, taken->volts);
    return taken;
}

void SigrokDevice::Link::TakeCapture(Capture& capture, Clock::time_point deadline)
{
    sr_session_datafeed_callback_remove_all(session);
    sr_session_datafeed_callback_add(session, &Link::ReceivePacket, &capture);

    // The session runs a main loop on a context of the worker's own, and a
    // timeout on it ends a capture that a driver never finishes, a little
    // after the caller has stopped waiting for it. A driver that waits
    // inside a call of its own (rigol-ds in recv) is bounded by the caller
    // alone.
    GMainContext* own = g_main_context_new();
    g_main_context_push_thread_default(own);
    const int started = sr_session_start(session);
    if (started == SR_OK) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline + 1s - Clock::now());
        GSource* timeout = g_timeout_source_new(guint(std::max<std::int64_t>(left.count(), 0)));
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
        Fail("the device did not finish a capture in time, and the capture was stopped");
    if (capture.volts.empty())
        Fail(std::string("the capture ended without samples of channel ") + capture.channel->name);
}

void SigrokDevice::Link::ReceivePacket(const sr_dev_inst* /*device*/, const sr_datafeed_packet* packet, void* data)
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
