// One read of a channel on an open device: its settings, then one capture.
#include "DeviceSession.h"

#include "CaptureSlots.h"
#include "CountMapping.h"
#include "FailureWords.h"
#include "SigrokConfig.h"
#include "SigrokLog.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string_view>

namespace {

using namespace std::chrono_literals;

constexpr guint connectionWatchMs = 10; // how often a capture looks whether the connection or device was lost

// "0.5", "1e+300", "nan"
std::string Number(double value)
{
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%g", value);
    return text.data();
}

// A number of a scope's answer that rigol-ds (libsigrok 0.5.2) uses as it
// comes: it parses the words as a float and checks neither that they are
// finite nor their sign. A scale of 0 or less comes out of the driver as its
// smallest, 500 uV/div, and one of NaN or infinity as none; a time base of
// NaN, 0 or less as a sample rate beyond 2^63 Hz; an increment (YINC) of NaN
// as samples of NaN, and of 0 or less as a flat or upside-down trace; an
// origin (YOR) or offset beyond a float's range as samples of infinity.
struct AnsweredNumber {
    std::string query;
    const char* quantity; // "a scale"
    const char* unit;     // " V/div"
    bool positive;        // else finite is enough
    std::string answer;   // the device's words
};

// The answers of a read that give `channel` (1 to 4) its numbers: its own
// settings as the driver opened the device, and the waveform's, asked after
// the driver chose the channel as its source.
std::vector<AnsweredNumber> NumbersAnswered(int channel)
{
    const std::string own = ":CHAN" + std::to_string(channel);
    const AnsweredNumber numbers[] = {
        {own + ":SCAL?", "a scale", " V/div", true, ""},
        {own + ":OFFS?", "an offset", " V", false, ""},
        {":TIM:SCAL?", "a time base", " s/div", true, ""},
        {":WAV:YINC?", "an increment (YINC)", " V", true, ""},
        {":WAV:YOR?", "an origin (YOR)", "", false, ""},
    };
    std::vector<AnsweredNumber> answered;
    bool ofTheChannel = false; // the waveform's source
    for (const auto& [command, answer] : ScpiExchanges()) {
        if (command.rfind(":WAV:SOUR ", 0) == 0)
            ofTheChannel = command == ":WAV:SOUR CHAN" + std::to_string(channel);
        for (const AnsweredNumber& number : numbers)
            if (command == number.query && (ofTheChannel || number.query.rfind(":WAV:", 0) != 0)) {
                answered.push_back(number);
                answered.back().answer = answer;
            }
    }
    return answered;
}

// The first answer of the read that gives `channel` (1 to 4) no number, or
// one that is not finite, or not positive where it must be, as the cause of
// a failure ("the device gave CH1 a scale of 0 V/div"); or "". rigol-ds
// takes an empty answer as 0, and goes on with the last number it had, or
// 0, where it could not parse one (an increment).
std::string NonsenseAnswer(int channel, const std::string& channelName)
{
    for (const AnsweredNumber& number : NumbersAnswered(channel)) {
        const std::string& answer = number.answer;
        char* end = nullptr;
        const auto value = float(g_ascii_strtod(answer.c_str(), &end));
        const bool parsed = !answer.empty() && *end == '\0';
        if (parsed && std::isfinite(value) && (!number.positive || value > 0))
            continue;
        std::string cause = "the device gave ";
        if (number.query.rfind(":TIM:", 0) != 0)
            cause.append(channelName).append(" ");
        if (!parsed)
            return cause.append("no number for ")
                .append(number.quantity)
                .append(" (")
                .append(number.query)
                .append(" answered \"")
                .append(answer)
                .append("\")");
        return cause.append(number.quantity).append(" of ").append(answer).append(number.unit);
    }
    return "";
}

// Whether the sample rate that the driver tells is the one the scope samples
// at. hantek-dso keeps whatever rate it is given, but only the DSO-2250's
// commands carry it (dso_set_trigger_samplerate() in
// src/hardware/hantek-dso/protocol.c, libsigrok 0.5.2); the other models
// sample at a rate that their time base sets, which the driver does not tell.
// Such a record gives its rate as 0, not told, rather than a wrong one.
bool TellsItsRate(const sr_dev_inst* device)
{
    const char* model = sr_dev_inst_model_get(device);
    return std::string_view(sr_dev_inst_driver_get(device)->name) != "hantek-dso"
        || (model && std::string_view(model) == "DSO-2250");
}

} // namespace

struct DeviceSession::Capture {
    sr_channel* channel = nullptr;
    sr_session* session = nullptr;
    std::vector<float> volts;
    bool stopping = false;
    bool inFrame = false; // between the driver's frame begin and end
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

    // The settings that the driver read as it opened the device.
    const int number = capture.channel->index + 1;
    if (const std::string nonsense = NonsenseAnswer(number, channelName); !nonsense.empty())
        Fail(nonsense);

    auto taken = std::make_shared<ChannelReading>();
    const sr_channel_group* group = GroupOf(device, capture.channel);
    if (Variant rate = Setting(device, group, SR_CONF_SAMPLERATE, G_VARIANT_TYPE_UINT64); rate && TellsItsRate(device))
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
        if (!(voltsPerDivision > 0 && std::isfinite(voltsPerDivision)))
            Fail("the device gave " + channelName + " a scale of " + Number(voltsPerDivision) + " V/div");
        taken->span = voltsPerDivision * scale->divisions;
        centring = scale->centring;
    } else if (Variant amplitude = Setting(device, group, SR_CONF_AMPLITUDE, G_VARIANT_TYPE_DOUBLE)) {
        // The demo device, the one driver in libsigrok 0.5.2 that tells an
        // offset: it adds it to its signal.
        taken->span = 2 * g_variant_get_double(amplitude.get());
        if (!(taken->span > 0 && std::isfinite(taken->span)))
            Fail("the device gave " + channelName + " an amplitude of " + Number(taken->span / 2) + " V");
        if (Variant added = Setting(device, group, SR_CONF_OFFSET, G_VARIANT_TYPE_DOUBLE))
            offset = g_variant_get_double(added.get());
        if (!std::isfinite(offset))
            Fail("the device gave " + channelName + " an offset of " + Number(offset) + " V");
    }
    if (!(taken->span > 0))
        Fail("the device tells no voltage range for its channel " + channelName
            + " (neither volts per division nor an amplitude), so its samples cannot be given in counts");

    RefuseASweepBeyondTheBound(deadline);
    TakeCapture(capture, deadline);
    // And those that it asked for with the waveform.
    if (const std::string nonsense = NonsenseAnswer(number, channelName); !nonsense.empty())
        Fail(nonsense);
    const auto unfit
        = std::find_if_not(capture.volts.begin(), capture.volts.end(), [](float v) { return std::isfinite(v); });
    if (unfit != capture.volts.end())
        Fail("the device gave " + channelName + " a sample of " + Number(*unfit) + " V");
    taken->volts = std::move(capture.volts);
    std::optional<KeptWindow>& kept = keptWindows[std::size_t(channel - 1)];
    taken->bottom = WindowBottom(centring, taken->span, voltsPerDivision, offset, taken->volts, kept);
    try {
        RecordHeader({taken->sampleRate, taken->span, taken->bottom, taken->volts});
    } catch (const std::range_error& unfitting) {
        Fail("the device gave " + channelName + " " + unfitting.what());
    }
    kept = KeptWindow{taken->span, voltsPerDivision, taken->bottom};
    return taken;
}

// A driver that waits for the scope's trigger (rigol-ds at 50 ms a division
// and slower) waits for up to two sweeps of the screen: the one under way,
// then the next. A time base whose two sweeps do not fit in what is left of
// the read's time fails the read at once, before the capture starts, rather
// than at the deadline, where the module would end the helper.
void DeviceSession::RefuseASweepBeyondTheBound(Clock::time_point deadline) const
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
    if (!(perDivision > 0 && std::isfinite(perDivision)))
        Fail("the device gave a time base of " + Number(perDivision) + " s/div");
    const double sweep = perDivision * (divisions ? g_variant_get_int32(divisions.get()) : 10);
    const Clock::duration left = deadline - Clock::now();
    if (2 * sweep > std::chrono::duration<double>(left).count())
        Fail("its time base of " + Milliseconds(Seconds(perDivision)) + " a division makes a sweep of "
            + Milliseconds(Seconds(sweep)) + ", and a read may wait for two of them, longer than the "
            + Milliseconds(left) + " left of the read's " + Milliseconds(bound)
            + "; set a faster time base on the scope to read it here");
}

void DeviceSession::TakeCapture(Capture& capture, Clock::time_point deadline)
{
    sr_session_datafeed_callback_add(session, &DeviceSession::ReceivePacket, &capture);

    // The session runs a main loop on a context of its own, and a timeout on
    // it ends a capture that a driver never finishes, a little after the
    // module has stopped waiting for it. A driver that waits inside a call of
    // its own (rigol-ds in recv) is bounded by the module alone, which ends
    // the helper at the deadline.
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
    if (packet->type == SR_DF_FRAME_BEGIN) {
        capture.inFrame = true;
    } else if (packet->type == SR_DF_FRAME_END && !capture.volts.empty()) {
        capture.Stop(); // one frame is one capture
    } else if (packet->type == SR_DF_ANALOG && !capture.stopping) {
        const auto* analog = static_cast<const sr_datafeed_analog*>(packet->payload);
        const GSList* channels = analog->meaning->channels;
        if (!channels || channels->next || channels->data != capture.channel)
            return;
        // Converted where they are kept, and cut to the record's slots.
        const std::size_t before = capture.volts.size();
        capture.volts.resize(before + analog->num_samples);
        if (sr_analog_to_float(analog, capture.volts.data() + before) != SR_OK) {
            capture.volts.resize(before);
            return;
        }
        capture.volts.resize(std::min(capture.volts.size(), SampleSlots));
        // A frame runs to its end, the rest of it unused: hantek-dso, stopped
        // within a frame, leaves its transfers pending, and their samples
        // would come into the next capture.
        if (capture.volts.size() == SampleSlots && !capture.inFrame)
            capture.Stop();
    }
}
