// One read of a channel on an open device: its settings, then one capture.
#include "DeviceSession.h"

#include "CaptureSlots.h"
#include "CountMapping.h"
#include "DeviceSettings.h"
#include "FailureWords.h"
#include "SigrokLog.h"

#include <algorithm>

namespace {

using namespace std::chrono_literals;

constexpr guint connectionWatchMs = 10; // how often a capture looks whether the connection or device was lost

} // namespace

struct DeviceSession::Capture {
    sr_channel* channel = nullptr;
    sr_session* session = nullptr;
    std::vector<float> volts;
    bool stopping = false;
    bool timedOut = false;
    bool connectionLost = false;
    bool disconnected = false;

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

std::shared_ptr<ChannelReading> DeviceSession::ReadOpen(int channel, Clock::time_point deadline)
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

    auto taken = std::make_shared<ChannelReading>();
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

    RefuseASweepBeyondTheBound();
    TakeCapture(capture, deadline);
    taken->volts = std::move(capture.volts);
    std::optional<KeptWindow>& kept = keptWindows[std::size_t(channel - 1)];
    taken->bottom = WindowBottom(centring, taken->span, voltsPerDivision, offset, taken->volts, kept);
    kept = KeptWindow{taken->span, voltsPerDivision, taken->bottom};
    return taken;
}

// A driver that waits for the scope's trigger (rigol-ds at 50 ms a division
// and slower) waits for up to two sweeps of the screen: the one under way,
// then the next. A time base whose two sweeps do not fit in the bound fails
// the read at once, before the capture starts, rather than at the bound with
// a worker left waiting.
void DeviceSession::RefuseASweepBeyondTheBound() const
{
    const Variant timebase = Setting(device, nullptr, SR_CONF_TIMEBASE, G_VARIANT_TYPE("(tt)"));
    if (!timebase)
        return;
    guint64 numerator = 0, denominator = 1;
    g_variant_get(timebase.get(), "(tt)", &numerator, &denominator);
    const Variant divisions = Setting(device, nullptr, SR_CONF_NUM_HDIV, G_VARIANT_TYPE_INT32);
    const auto Seconds = [](double seconds) {
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    };
    const double perDivision = double(numerator) / double(denominator);
    const double sweep = perDivision * (divisions ? g_variant_get_int32(divisions.get()) : 10);
    if (Seconds(2 * sweep) > bound)
        Fail("its time base of " + Milliseconds(Seconds(perDivision)) + " a division makes a sweep of "
            + Milliseconds(Seconds(sweep))
            + ", and a read may wait for two of them, longer than a read may take; set a faster time base on the "
              "scope to read it here");
}

void DeviceSession::TakeCapture(Capture& capture, Clock::time_point deadline)
{
    sr_session_datafeed_callback_add(session, &DeviceSession::ReceivePacket, &capture);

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
        // A connection that the device dropped, or a USB device that is
        // gone, ends the capture at once: libsigrok's transport or libusb
        // logs it on this thread, and rigol-ds would otherwise ask again and
        // again until the bound, and a USB driver wait for transfers that
        // never come.
        GSource* watch = g_timeout_source_new(connectionWatchMs);
        g_source_set_callback(
            watch,
            [](gpointer data) -> gboolean {
                auto* stopped = static_cast<Capture*>(data);
                stopped->disconnected = DeviceGone();
                stopped->connectionLost = ConnectionLost();
                if (!stopped->disconnected && !stopped->connectionLost)
                    return G_SOURCE_CONTINUE;
                stopped->Stop();
                return G_SOURCE_REMOVE;
            },
            &capture, nullptr);
        g_source_attach(watch, own);
        sr_session_run(session);
        g_source_destroy(watch);
        g_source_unref(watch);
        g_source_destroy(timeout);
        g_source_unref(timeout);
    }
    g_main_context_pop_thread_default(own);
    g_main_context_unref(own);
    // The capture is this function's: no packet may reach it after the return.
    sr_session_datafeed_callback_remove_all(session);

    if (capture.disconnected || DeviceGone())
        Fail("the device was disconnected; plug it in again to read it");
    if (capture.connectionLost || ConnectionLost())
        Fail("the device closed the connection during the read");
    if (started != SR_OK)
        Fail(std::string("the device could not start a capture: ") + sr_strerror(started));
    // A capture cut short holds too few samples, and no record is made of it.
    if (capture.timedOut)
        Fail("the device did not finish a capture in time, and the capture was stopped");
    if (capture.volts.empty())
        Fail(std::string("the capture ended without samples of channel ") + capture.channel->name);
}

void DeviceSession::ReceivePacket(const sr_dev_inst* /*device*/, const sr_datafeed_packet* packet, void* data)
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
