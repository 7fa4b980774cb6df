// The simulated scope against libsigrok's own rigol-ds driver, read through
// libsigrok's C interface as sigrok-cli reads it, and at the socket for what
// the driver leaves unseen: knobs turned between reads, RUN/STOP and the
// trigger's wait at slow time bases, both series, and a scope that vanishes.
// Every read is bounded at 10 s. As a DS1054Z and as a DS1102E, 1200 or 600
// volts a channel within half a byte's step of the square sent, and the
// sample rate the driver derives equal to the instrument's; after 1 V/div
// became 2 V/div with the device open, the DS1000Z's volts right and the
// DS1000's half (libsigrok scales them with the V/div it read as it opened);
// reopened after an offset, a time base and CH2 switched off, the volts right
// and CH2 not read; at 50 ms/div a stopped scope restarted by the read (:RUN
// received, no longer STOP), the read taking at least the 0.6 s of a sweep
// and under 2 s with the trigger's status polled, and at 1 ms/div not polled.
// At the socket: :TIM:SCAL? following the knob, :STOP then STOP, :SING WAIT
// for at least 0.6 s at 50 ms/div then T'D or STOP, then STOP, :RUN WAIT for
// 0.6 s then T'D; a vanished scope neither answering nor closing an open
// connection or a new one for 300 ms, and once back answering a new
// connection while those stay silent.
#include "Ds1000zInstrument.h"

#include <gtest/gtest.h>
#include <libsigrok/libsigrok.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Series = Ds1000zInstrument::Series;

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The instrument opened by the rigol-ds driver, as sigrok-cli opens a device:
// the driver reads the scope's settings here, and only here.
class OpenDevice {
public:
    explicit OpenDevice(const Ds1000zInstrument& instrument)
    {
        if (sr_init(&context) != SR_OK)
            throw std::runtime_error("sr_init failed");
        for (sr_dev_driver** driver = sr_driver_list(context); *driver; ++driver)
            if (std::string((*driver)->name) == "rigol-ds" && sr_driver_init(context, *driver) == SR_OK) {
                const std::string conn = "tcp-raw/127.0.0.1/" + std::to_string(instrument.Port());
                sr_config option{SR_CONF_CONN, g_variant_ref_sink(g_variant_new_string(conn.c_str()))};
                GSList* options = g_slist_append(nullptr, &option);
                devices = sr_driver_scan(*driver, options);
                g_slist_free(options);
                g_variant_unref(option.data);
            }
        if (!devices || sr_dev_open(Device()) != SR_OK)
            throw std::runtime_error("the driver did not open the simulated scope");
        GVariant* frames = g_variant_new_uint64(1);
        sr_config_set(Device(), nullptr, SR_CONF_LIMIT_FRAMES, frames);
    }
    OpenDevice(const OpenDevice&) = delete;
    OpenDevice& operator=(const OpenDevice&) = delete;
    // sr_exit closes the device: an sr_dev_close before it would have the
    // driver close it twice, the second time writing to a closed socket.
    ~OpenDevice()
    {
        g_slist_free(devices);
        sr_exit(context);
    }

    // One frame: each shown channel's volts, by the channel's name.
    std::map<std::string, std::vector<float>> Read()
    {
        std::map<std::string, std::vector<float>> frame;
        sr_session* session = nullptr;
        sr_session_new(context, &session);
        sr_session_dev_add(session, Device());
        sr_session_datafeed_callback_add(session, Receive, &frame);
        if (sr_session_start(session) == SR_OK) {
            // The driver polls a scope that never triggers for ever.
            std::mutex lock;
            std::condition_variable ran;
            bool done = false;
            std::thread bound([&] {
                std::unique_lock hold(lock);
                if (!ran.wait_for(hold, std::chrono::seconds(10), [&done] { return done; })) {
                    ADD_FAILURE() << "the read did not end within 10 s";
                    sr_session_stop(session);
                }
            });
            sr_session_run(session);
            {
                const std::scoped_lock hold(lock);
                done = true;
            }
            ran.notify_all();
            bound.join();
        }
        sr_session_destroy(session);
        return frame;
    }

    std::uint64_t SampleRate()
    {
        GVariant* value = nullptr;
        if (sr_config_get(sr_dev_inst_driver_get(Device()), Device(), nullptr, SR_CONF_SAMPLERATE, &value) != SR_OK)
            return 0;
        const std::uint64_t rate = g_variant_get_uint64(value);
        g_variant_unref(value);
        return rate;
    }

private:
    sr_dev_inst* Device() const { return static_cast<sr_dev_inst*>(devices->data); }

    static void Receive(const sr_dev_inst*, const sr_datafeed_packet* packet, void* frame)
    {
        if (packet->type != SR_DF_ANALOG)
            return;
        const auto* analog = static_cast<const sr_datafeed_analog*>(packet->payload);
        std::vector<float> volts(analog->num_samples);
        sr_analog_to_float(analog, volts.data());
        const auto* channel = static_cast<const sr_channel*>(analog->meaning->channels->data);
        std::vector<float>& samples = (*static_cast<std::map<std::string, std::vector<float>>*>(frame))[channel->name];
        samples.insert(samples.end(), volts.begin(), volts.end());
    }

    sr_context* context = nullptr;
    GSList* devices = nullptr;
};

Ds1000zInstrument::Channel Square(double voltsPerDivision, double offset)
{
    return {true, voltsPerDivision, offset, [](int k) { return k % 100 < 50 ? 0.0 : 2.0; }};
}

// The largest distance between the volts read and the square's.
double WorstError(const std::vector<float>& volts)
{
    double worst = 0;
    for (std::size_t k = 0; k < volts.size(); ++k)
        worst = std::max(worst, std::abs(volts[k] - (k % 100 < 50 ? 0.0 : 2.0)));
    return worst;
}

struct SeriesCase {
    Series series;
    double bytesPerDivision;     // as libsigrok turns the series' bytes into volts
    double scaleOnTheOpenDevice; // the volts read after 1 V/div became 2 V/div, over the volts sent
};

// The DS1000Z's bytes come with their scale (YINC), which the driver reads
// at every capture; the DS1000's are scaled by libsigrok itself, with the
// V/div it read as it opened: half the volts after 1 V/div became 2 V/div.
const SeriesCase seriesCases[] = {{Series::ds1000z, 25, 1}, {Series::ds1000, 25.6, 0.5}};

TEST(Ds1000zInstrumentTest, EachSeriesSendsTheVoltsOfItsKnobsAtEveryRead)
{
    for (const SeriesCase& test : seriesCases) {
        SCOPED_TRACE(test.series == Series::ds1000 ? "DS1000" : "DS1000Z");
        Ds1000zInstrument instrument(test.series);
        instrument.SetChannel(1, Square(1, 0));
        {
            OpenDevice device(instrument);
            EXPECT_EQ(device.SampleRate(), std::uint64_t(instrument.SampleRate()));
            std::map<std::string, std::vector<float>> frame = device.Read();
            ASSERT_EQ(frame["CH1"].size(), std::size_t(instrument.WaveformBytes()));
            EXPECT_EQ(frame["CH2"].size(), std::size_t(instrument.WaveformBytes()));
            EXPECT_EQ(frame.count("CH3"), 0u) << "a channel switched off was read";
            EXPECT_LE(WorstError(frame["CH1"]), 0.5 / test.bytesPerDivision);

            // Turned while the device is open: the next waveform follows.
            instrument.SetVoltsPerDivision(1, 2);
            frame = device.Read();
            ASSERT_EQ(frame["CH1"].size(), std::size_t(instrument.WaveformBytes()));
            for (std::size_t k = 0; k < frame["CH1"].size(); ++k)
                ASSERT_NEAR(frame["CH1"][k], (k % 100 < 50 ? 0.0 : 2.0) * test.scaleOnTheOpenDevice,
                    2 * 0.5 / test.bytesPerDivision)
                    << "sample " << k;
        }
        // Every knob, and a channel switched off, as the driver finds them
        // when it opens the device again.
        instrument.SetOffset(1, -1);
        instrument.SetTimebase(0.002);
        instrument.Show(2, false);
        OpenDevice device(instrument);
        EXPECT_EQ(device.SampleRate(), std::uint64_t(instrument.SampleRate()));
        const std::map<std::string, std::vector<float>> frame = device.Read();
        ASSERT_EQ(frame.count("CH1"), 1u);
        EXPECT_EQ(frame.count("CH2"), 0u);
        EXPECT_LE(WorstError(frame.at("CH1")), 2 * 0.5 / test.bytesPerDivision);
    }
}

// At 50 ms/div and slower the driver asks for the trigger's status until a
// sweep has been triggered; faster, it sleeps for a sweep's time instead.
TEST(Ds1000zInstrumentTest, AReadRestartsAStoppedScopeAndWaitsForItsSweepAtSlowTimeBases)
{
    for (const SeriesCase& test : seriesCases) {
        SCOPED_TRACE(test.series == Series::ds1000 ? "DS1000" : "DS1000Z");
        Ds1000zInstrument instrument(test.series);
        instrument.SetTimebase(0.05);
        {
            OpenDevice device(instrument);
            instrument.PressStop();
            ASSERT_EQ(instrument.TriggerStatus(), "STOP");
            instrument.ClearLog();
            const Clock::time_point start = Clock::now();
            EXPECT_EQ(device.Read()["CH1"].size(), std::size_t(instrument.WaveformBytes()));
            // 12 divisions of 50 ms from ":RUN" to the trigger.
            const double seconds = SecondsSince(start);
            EXPECT_GE(seconds, 0.6);
            EXPECT_LT(seconds, 2.0);
            EXPECT_NE(instrument.TriggerStatus(), "STOP") << "the read left the scope stopped";
            const std::vector<std::string> commands = instrument.Commands();
            const auto run = std::find(commands.begin(), commands.end(), ":RUN");
            ASSERT_NE(run, commands.end());
            EXPECT_GT(std::count(run, commands.end(), ":TRIG:STAT?"), 1) << "the driver did not wait for the trigger";
        }
        // The driver reads the time base as it opens the device.
        instrument.SetTimebase(0.001);
        OpenDevice device(instrument);
        instrument.ClearLog();
        EXPECT_EQ(device.Read()["CH1"].size(), std::size_t(instrument.WaveformBytes()));
        const std::vector<std::string> commands = instrument.Commands();
        EXPECT_EQ(std::count(commands.begin(), commands.end(), ":TRIG:STAT?"), 0);
    }
}

// A client at the socket, for the answers that the driver does not show.
class Client {
public:
    explicit Client(int port)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(std::uint16_t(port));
        if (connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot connect to the simulated scope");
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    ~Client() { close(socket); }

    void Send(const std::string& line)
    {
        const std::string command = line + "\n";
        if (send(socket, command.data(), command.size(), MSG_NOSIGNAL) != ssize_t(command.size()))
            throw std::runtime_error("cannot send to the simulated scope");
    }

    // What comes back within `wait` of sending the line: "(closed)" at the
    // connection's end, "" if nothing.
    std::string Ask(const std::string& line, std::chrono::milliseconds wait = std::chrono::milliseconds(2000))
    {
        Send(line);
        pollfd readable{socket, POLLIN, 0};
        if (poll(&readable, 1, int(wait.count())) != 1)
            return "";
        char reply[256];
        const ssize_t length = recv(socket, reply, sizeof reply, 0);
        return length <= 0 ? "(closed)" : std::string(reply, std::size_t(length));
    }

private:
    int socket = ::socket(AF_INET, SOCK_STREAM, 0);
};

TEST(Ds1000zInstrumentTest, TheTriggerStatusFollowsTheKeysAndTheTimeBase)
{
    Ds1000zInstrument instrument(Series::ds1000);
    Client client(instrument.Port());
    EXPECT_EQ(client.Ask(":TIM:SCAL?"), "1.000000e-03\n");
    instrument.SetTimebase(0.05);
    EXPECT_EQ(client.Ask(":TIM:SCAL?"), "5.000000e-02\n");
    client.Send(":STOP");
    EXPECT_EQ(client.Ask(":TRIG:STAT?"), "STOP\n");
    // A single sweep waits 12 divisions for its trigger, shows it, and stops.
    Clock::time_point start = Clock::now();
    client.Send(":SING");
    EXPECT_EQ(client.Ask(":TRIG:STAT?"), "WAIT\n");
    std::string status;
    while ((status = client.Ask(":TRIG:STAT?")) == "WAIT\n" && SecondsSince(start) < 5)
        ;
    EXPECT_GE(SecondsSince(start), 0.6);
    EXPECT_TRUE(status == "T'D\n" || status == "STOP\n") << status;
    while ((status = client.Ask(":TRIG:STAT?")) == "T'D\n" && SecondsSince(start) < 5)
        ;
    EXPECT_EQ(status, "STOP\n");
    // RUN starts the sweeps again, each waiting 12 divisions.
    start = Clock::now();
    client.Send(":RUN");
    while ((status = client.Ask(":TRIG:STAT?")) == "WAIT\n" && SecondsSince(start) < 5)
        ;
    EXPECT_GE(SecondsSince(start), 0.6);
    EXPECT_EQ(status, "T'D\n");
}

TEST(Ds1000zInstrumentTest, AVanishedScopeNeitherAnswersNorClosesUntilItComesBack)
{
    using std::chrono::milliseconds;
    Ds1000zInstrument instrument;
    Client before(instrument.Port());
    EXPECT_EQ(before.Ask("*IDN?").substr(0, 27), "RIGOL TECHNOLOGIES,DS1054Z,");
    instrument.Vanish();
    instrument.ClearLog();
    EXPECT_EQ(before.Ask("*IDN?", milliseconds(300)), "");
    Client during(instrument.Port());
    EXPECT_EQ(during.Ask("*IDN?", milliseconds(300)), "");
    EXPECT_TRUE(instrument.Commands().empty());

    instrument.ComeBack();
    Client after(instrument.Port());
    EXPECT_EQ(after.Ask("*IDN?").substr(0, 27), "RIGOL TECHNOLOGIES,DS1054Z,");
    // The connections of its absence stay dead, and open.
    EXPECT_EQ(before.Ask("*IDN?", milliseconds(300)), "");
    EXPECT_EQ(during.Ask("*IDN?", milliseconds(300)), "");
    EXPECT_EQ(instrument.Connections(), 3);
}

} // namespace
