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

// Empty packets of the channel in a row, within a frame that has had
// samples, after which the driver is taken as stuck.
constexpr int stuckAfterEmptyPackets = 100;
void (*tellOfAStuckDriver)(const std::string& failure) = nullptr;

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

// gwinstek-gds-800 (libsigrok 0.5.2) lists no volts per division, yet asks
// the scope for them (":CHANn:SCAL?") after each channel's waveform and gives
// the samples in volts by them: counts V/div x 10 / 256 apart
// (gwinstek_gds_800_receive_data() in src/hardware/gwinstek-gds-800/protocol.c).
// So its scale is taken from the scope's answer once the capture is in.
bool AsksTheScaleWithTheWaveform(const sr_dev_driver* driver)
{
    return std::string_view(driver->name) == "gwinstek-gds-800";
}

// The volts per division that the scope answered for `channel` (1 or 2) in
// the capture, read as the driver reads them: a number, in millivolts where
// "mV" follows it. Sets `volts` and returns "", or returns the cause of a
// failure.
std::string ScaleAnsweredWithTheWaveform(int channel, const std::string& channelName, double& volts)
{
    const std::string query = ":CHAN" + std::to_string(channel) + ":SCAL?";
    const std::vector<ScpiExchange> exchanges = ScpiExchanges();
    const auto asked = std::find_if(exchanges.rbegin(), exchanges.rend(),
        [&query](const ScpiExchange& exchange) { return exchange.command == query; });
    if (asked == exchanges.rend())
        return "the device gave " + channelName + " no scale: its driver did not ask " + query;
    char* end = nullptr;
    volts = g_ascii_strtod(asked->answer.c_str(), &end);
    if (std::string_view(end) == "mV")
        volts *= 1e-3;
    if (volts > 0 && std::isfinite(volts))
        return "";
    return "the device gave " + channelName + " no scale that a read can use (" + query + " answered \"" + asked->answer
        + "\")";
}

// hung-chang-dso-2100 (libsigrok 0.5.2) sends every packet of samples with a
// count of 4294967295: push_samples() in
// src/hardware/hung-chang-dso-2100/protocol.c counts its samples down to -1
// before it sends them. Taking such a packet reads 16 GiB past its 1000
// samples, so a read of it fails before its capture.
bool SendsBrokenPackets(const sr_dev_driver* driver)
{
    return std::string_view(driver->name) == "hung-chang-dso-2100";
}

// lecroy-xstream (libsigrok 0.5.2) asks the scope at each opening which
// channels it shows ("C1:TRACE?" in analog_channel_state_get(), its
// protocol.c), but keeps each channel's enabled flag from its scan, and at
// the capture's start switches the scope's channels to those flags
// (setup_channels(), its api.c). The flags take the scope's answers of this
// read's opening, so that a channel switched on or off on the scope since
// the scan is read as it is, and left so. Set directly: through
// sr_dev_channel_enable() the driver would send the scope its own state.
void FollowTheScopesTraces(const std::vector<sr_channel*>& channels)
{
    for (const ScpiExchange& exchange : ScpiExchanges())
        for (sr_channel* channel : channels)
            if (exchange.command == "C" + std::to_string(channel->index + 1) + ":TRACE?")
                channel->enabled = g_ascii_strcasecmp(exchange.answer.c_str(), "ON") == 0;
}

// lecroy-xstream (libsigrok 0.5.2) adds the waveform's VERTICAL_OFFSET to
// its samples (lecroy_waveform_2_x_to_analog(), its protocol.c), where the
// scope's descriptor (template LECROY_2_3) says to subtract it: at any
// offset but 0 each sample comes twice the offset off. The offset is the
// answer to "Cn:OFFSET?" of this read's opening; the read fails before its
// capture, saying so, or "".
std::string OffsetAddedByTheDriver(int channel, const std::string& channelName)
{
    const std::string query = "C" + std::to_string(channel) + ":OFFSET?";
    std::string answer;
    for (const ScpiExchange& exchange : ScpiExchanges())
        if (exchange.command == query)
            answer = exchange.answer;
    const double offset = g_ascii_strtod(answer.c_str(), nullptr);
    if (offset == 0)
        return "";
    return "libsigrok 0.5.2's lecroy-xstream driver adds " + channelName + "'s offset of " + Number(offset)
        + " V to its samples, where the scope subtracts it, so that they would be " + Number(2 * std::abs(offset))
        + " V off; set " + channelName + "'s offset to 0 V on the scope to read it";
}

} // namespace

struct DeviceSession::Capture {
    sr_channel* channel = nullptr;
    sr_session* session = nullptr;
    std::string deviceName; // the QUORVAL_DEVICE value
    std::vector<float> volts;
    std::size_t delivered = 0; // the channel's samples that the driver passed on, kept or not
    int emptyPackets = 0;      // of the channel, in a row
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
    if (SendsBrokenPackets(driver))
        Fail(std::string("its driver ") + driver->name
            + " (libsigrok 0.5.2) sends its samples with a count of 4294967295 in every packet, so none can be "
              "taken");
    Capture capture;
    capture.channel = analogChannels[std::size_t(channel - 1)];
    capture.session = session;
    capture.deviceName = name;
    const std::string channelName = capture.channel->name;
    const bool lecroy = std::string_view(driver->name) == "lecroy-xstream";
    if (lecroy)
        FollowTheScopesTraces(analogChannels);
    // Switching it on would switch it on on the scope's screen as well, and
    // leave it so (rigol-ds sends ":CHANn:DISP ON").
    if (!capture.channel->enabled)
        Fail("its channel " + channelName + " is switched off on the device; switch it on there to read it");

    // The settings that the driver read as it opened the device.
    const int number = capture.channel->index + 1;
    const bool scaleWithTheWaveform = AsksTheScaleWithTheWaveform(driver);
    if (!scaleWithTheWaveform) {
        if (const std::string nonsense = NonsenseAnswer(number, channelName); !nonsense.empty())
            Fail(nonsense);
    }
    if (const std::string added = lecroy ? OffsetAddedByTheDriver(number, channelName) : ""; !added.empty())
        Fail(added);

    auto taken = std::make_shared<ChannelReading>();
    // gwinstek-gds-800 takes no request of its one channel group, which
    // holds both channels, and logs an error for each: it is asked as a device.
    const sr_channel_group* group = scaleWithTheWaveform ? nullptr : GroupOf(device, capture.channel);
    double voltsPerDivision = 0;
    double offset = 0;
    Centring centring = Centring::OffsetAdded;
    if (Variant perDivision = Setting(device, group, SR_CONF_VDIV, G_VARIANT_TYPE("(tt)"))) {
        const DriverScale* scale = ScaleOfDriver(driver->name);
        if (!scale)
            Fail(std::string("its driver ") + driver->name
                + " tells volts per division, but not how many of them its samples span, so they cannot be given "
                  "in counts; the drivers whose span is known are rigol-ds, siglent-sds, hantek-6xxx, hantek-dso, "
                  "hameg-hmo, lecroy-xstream and yokogawa-dlm");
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
    if (!(taken->span > 0) && !scaleWithTheWaveform)
        Fail("the device tells no voltage range for its channel " + channelName
            + " (neither volts per division nor an amplitude), so its samples cannot be given in counts");

    RefuseASweepBeyondTheBound(deadline);
    RefuseADriversWaitBeyondTheBound(deadline);
    TakeCapture(capture, deadline);
    // Asked after the capture: lecroy-xstream (libsigrok 0.5.2) tells the
    // rate of its last capture, which it works out from that capture's
    // samples (lecroy_xstream_update_sample_rate(), its protocol.c).
    if (Variant rate = Setting(device, group, SR_CONF_SAMPLERATE, G_VARIANT_TYPE_UINT64); rate && TellsItsRate(device))
        taken->sampleRate = g_variant_get_uint64(rate.get());
    // And those that it asked for with the waveform.
    if (scaleWithTheWaveform) {
        if (const std::string nonsense = ScaleAnsweredWithTheWaveform(number, channelName, voltsPerDivision);
            !nonsense.empty())
            Fail(nonsense);
        const DriverScale* scale = ScaleOfDriver(driver->name);
        taken->span = voltsPerDivision * scale->divisions;
        centring = scale->centring;
    } else if (const std::string nonsense = NonsenseAnswer(number, channelName); !nonsense.empty())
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
    // hameg-hmo asks for the waveform that the scope holds and waits for no
    // trigger (hmo_request_data() in src/hardware/hameg-hmo/api.c); and it
    // tells an HMO compact's time base one step too slow: config_get()
    // indexes timebases_hmo_compact with the index into timebases that
    // hmo_scope_state_get() found (protocol.c).
    if (std::string_view(driver->name) == "hameg-hmo")
        return;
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

// siglent-sds (libsigrok 0.5.2) arms the scope and asks for the waveform
// only when its watch of the connection times out, 7000 ms later, since the
// scope sends nothing until asked: dev_acquisition_start() in
// src/hardware/siglent-sds/api.c adds the watch with a timeout of 7000, and
// siglent_sds_receive() in protocol.c waits for it. A read with less time
// left fails at once, as a sweep beyond the bound does.
void DeviceSession::RefuseADriversWaitBeyondTheBound(Clock::time_point deadline) const
{
    constexpr auto siglentWait = std::chrono::milliseconds(7000);
    const Clock::duration left = deadline - Clock::now();
    if (std::string_view(driver->name) == "siglent-sds" && left < siglentWait)
        Fail("libsigrok 0.5.2's siglent-sds driver does not deliver a waveform in time: it asks the scope for one only "
            + Milliseconds(siglentWait) + " after arming it, longer than the " + Milliseconds(left)
            + " left of the read's " + Milliseconds(bound));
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
        // Ahead of the driver's source, which a connection closed by the
        // device keeps ready: hameg-hmo would read it for another second.
        g_source_set_priority(watch, G_PRIORITY_HIGH);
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

void DeviceSession::TellOfAStuckDriverAtOnce(void (*tell)(const std::string& failure))
{
    tellOfAStuckDriver = tell;
}

void DeviceSession::ReceivePacket(const sr_dev_inst* device, const sr_datafeed_packet* packet, void* data)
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
        if (analog->num_samples == 0) {
            if (capture.delivered > 0 && capture.inFrame && ++capture.emptyPackets == stuckAfterEmptyPackets
                && tellOfAStuckDriver)
                tellOfAStuckDriver(DeviceFailure(capture.deviceName,
                    std::string("libsigrok ") + sr_package_version_string_get() + "'s "
                        + sr_dev_inst_driver_get(device)->name + " driver did not deliver the waveform: it passed on "
                        + std::to_string(capture.delivered) + " samples of " + capture.channel->name
                        + ", then only packets of none, without ending the frame"));
            return;
        }
        capture.emptyPackets = 0;
        capture.delivered += analog->num_samples;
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
