// A read of the device that QUORVAL_DEVICE names in the window (a click on
// "Read CH1" until Memo1 holds the report, the device already open) against
// a bare libsigrok session in this program that takes the same capture of the
// same device, turned into floats: 4998 samples of A0 of sigrok's demo device
// (QUORVAL_DEVICE=demo) or of CH1 of the imitated 6022BE-class USB scope
// (QUORVAL_DEVICE=hantek-6xxx, under umockdev's preload library with the
// imitation's testbed), or one frame of the imitated DSO-2090
// (QUORVAL_DEVICE=hantek-dso, the same way) or of the simulated DS1000Z
// (QUORVAL_DEVICE=rigol-ds:conn=tcp-raw/127.0.0.1/PORT) or of an imitated
// LAN scope of another driver (DRIVER:conn=tcp-raw/127.0.0.1/PORT), the
// device opened again before each capture where the module does so; and beside them the capture
// alone on a device kept open. Offscreen platform.
// The read and the bare capture are measured in wall time (".../real_time"),
// and in the CPU time that they take this process and the processes it
// started (the benchmarks ...CpuTime, ".../manual_time"), which does not
// count the waits for a busy core and counts the work wherever the module
// does it; in CPU time also the link library's ReadCh1 alone, the read
// without the window's report. The module reads on a thread of its own,
// where a capture of the imitated USB scope took more CPU time in most runs
// than on the thread that made the session (docs/benchmarks.md); so the bare
// capture is measured in CPU time both on a new thread for each, as the
// module reads, and on the calling thread.
// With --first-read: prints the milliseconds of the first read alone, the
// module's load and the device's opening included, and ends.
#include "CaptureSlots.h"
#include "CountMapping.h"
#include "DeviceName.h"
#include "ScopeLink.h"
#include "TApplication.h"
#include "TForm1.h"

#include <QPlainTextEdit>
#include <QPushButton>

#include <benchmark/benchmark.h>
#include <libsigrok/libsigrok.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

TForm1* form = nullptr;
std::string deviceName; // QUORVAL_DEVICE

// The CPU time, in ns, of the processes that process `pid` started and that
// run now, and of theirs: of their threads now alive, each of which has its
// time on a core first in its schedstat.
long long DescendantsCpuNanoseconds(const std::string& pid)
{
    long long total = 0;
    std::vector<std::string> processes{pid};
    while (!processes.empty()) {
        const std::string process = processes.back();
        processes.pop_back();
        std::error_code error;
        for (const auto& thread : std::filesystem::directory_iterator("/proc/" + process + "/task", error)) {
            std::ifstream schedstat(thread.path() / "schedstat");
            long long onCpu = 0;
            if (process != pid && schedstat >> onCpu)
                total += onCpu;
            std::ifstream children(thread.path() / "children");
            for (std::string child; children >> child;)
                processes.push_back(child);
        }
    }
    return total;
}

// The CPU time, in seconds, that this process has taken, its ended threads
// included, and that the processes it started and that run now have taken
// (there, the threads that have ended are not counted).
double CpuSeconds()
{
    timespec own{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &own);
    const long long children = DescendantsCpuNanoseconds(std::to_string(getpid()));
    return double(own.tv_sec) + double(own.tv_nsec) / 1e9 + double(children) / 1e9;
}

// Each iteration of `work` timed in CpuSeconds.
template <typename Work> void InCpuTime(benchmark::State& state, Work work)
{
    for ([[maybe_unused]] auto _ : state) {
        const double start = CpuSeconds();
        work();
        state.SetIterationTime(CpuSeconds() - start);
    }
}

void ReadInWindow(benchmark::State& state)
{
    for ([[maybe_unused]] auto _ : state)
        form->Button1->click();
}
BENCHMARK(ReadInWindow)->UseRealTime();

void ReadInWindowCpuTime(benchmark::State& state)
{
    InCpuTime(state, [] { form->Button1->click(); });
}
BENCHMARK(ReadInWindowCpuTime)->UseManualTime();

// The library's read alone, without the window's report: the module's cost.
void ReadCh1Once(benchmark::State& state)
{
    try {
        ScopeLink::ReadCh1();
    } catch (const std::exception& failure) {
        state.SkipWithError(failure.what());
    }
}

void ReadCh1(benchmark::State& state)
{
    for ([[maybe_unused]] auto _ : state)
        ReadCh1Once(state);
}
BENCHMARK(ReadCh1)->UseRealTime();

void ReadCh1CpuTime(benchmark::State& state)
{
    InCpuTime(state, [&state] { ReadCh1Once(state); });
}
BENCHMARK(ReadCh1CpuTime)->UseManualTime();

// The device in a session of its own, as the least that such a capture takes.
class BareSession {
public:
    // `name`: "demo", "hantek-6xxx", "hantek-dso", or "DRIVER:conn=..." with
    // the one option.
    explicit BareSession(const std::string& name)
    {
        const std::string driverName = name.substr(0, name.find(':'));
        const std::string conn = name.find(":conn=") == std::string::npos ? "" : name.substr(name.find(":conn=") + 6);
        sr_init(&context);
        sr_dev_driver* chosen = nullptr;
        for (sr_dev_driver** driver = sr_driver_list(context); *driver; ++driver)
            if ((*driver)->name == driverName)
                chosen = *driver;
        sr_driver_init(context, chosen);
        sr_config option{SR_CONF_CONN, g_variant_ref_sink(g_variant_new_string(conn.c_str()))};
        GSList* options = conn.empty() ? nullptr : g_slist_append(nullptr, &option);
        GSList* found = sr_driver_scan(chosen, options);
        g_slist_free(options);
        g_variant_unref(option.data);
        device = static_cast<sr_dev_inst*>(found->data);
        g_slist_free(found);
        sr_dev_open(device);
        for (GSList* item = sr_dev_inst_channels_get(device); item && !channel; item = item->next)
            if (static_cast<sr_channel*>(item->data)->type == SR_CHANNEL_ANALOG)
                channel = static_cast<sr_channel*>(item->data);
        // As the module: the samples a record holds, or one frame where the
        // driver takes no limit of samples.
        if (sr_config_set(device, nullptr, SR_CONF_LIMIT_SAMPLES, g_variant_new_uint64(SampleSlots)) != SR_OK)
            sr_config_set(device, nullptr, SR_CONF_LIMIT_FRAMES, g_variant_new_uint64(1));
        sr_session_new(context, &session);
        sr_session_dev_add(session, device);
        sr_session_datafeed_callback_add(session, &BareSession::Receive, this);
        g_main_context_push_thread_default(own);
    }
    BareSession(const BareSession&) = delete;
    BareSession& operator=(const BareSession&) = delete;
    ~BareSession()
    {
        g_main_context_pop_thread_default(own);
        g_main_context_unref(own);
        sr_session_destroy(session);
        sr_dev_close(device);
        sr_exit(context);
    }

    // `readSettingsAgain`: closes and opens the device first, as the module
    // does for the drivers that read the settings only as they open
    // (DeviceName::SettingsReadOnlyAtOpen).
    std::size_t Capture(bool readSettingsAgain)
    {
        if (readSettingsAgain) {
            sr_dev_close(device);
            sr_dev_open(device);
        }
        volts.clear();
        sr_session_start(session);
        sr_session_run(session);
        return volts.size();
    }

    // After a capture, what the module does with it besides: the settings
    // that its report gives (the sample rate and the channel's volts per
    // division, as the imitated USB scope has them), and the samples mapped to
    // counts. Fills `record` as the module fills the capture record.
    void ToCounts(std::int32_t* record) const
    {
        const sr_channel_group* group = nullptr;
        for (GSList* item = sr_dev_inst_channel_groups_get(device); item && !group; item = item->next)
            if (g_slist_find(static_cast<sr_channel_group*>(item->data)->channels, channel))
                group = static_cast<sr_channel_group*>(item->data);
        const auto get = [this](const sr_channel_group* where, std::uint32_t key) {
            GVariant* value = nullptr;
            sr_config_get(sr_dev_inst_driver_get(device), device, where, key, &value);
            return value;
        };
        GVariant* rate = get(nullptr, SR_CONF_SAMPLERATE);
        GVariant* perDivision = get(group, SR_CONF_VDIV);
        guint64 numerator = 0, denominator = 1;
        if (perDivision)
            g_variant_get(perDivision, "(tt)", &numerator, &denominator);
        const double voltsPerDivision = double(numerator) / double(denominator);
        const DriverScale* scale = ScaleOfDriver(sr_dev_inst_driver_get(device)->name);
        const double span = voltsPerDivision * (scale ? scale->divisions : 10);
        const double bottom
            = WindowBottom(scale ? scale->centring : Centring::OffsetAdded, span, voltsPerDivision, 0, volts);
        WriteCapture({rate ? g_variant_get_uint64(rate) : 0, span, bottom, volts}, record);
        for (GVariant* value : {rate, perDivision})
            if (value)
                g_variant_unref(value);
    }

private:
    static void Receive(const sr_dev_inst* /*device*/, const sr_datafeed_packet* packet, void* self)
    {
        auto& session = *static_cast<BareSession*>(self);
        if (packet->type != SR_DF_ANALOG)
            return;
        const auto* analog = static_cast<const sr_datafeed_analog*>(packet->payload);
        if (analog->meaning->channels->data != session.channel)
            return;
        const std::size_t start = session.volts.size();
        session.volts.resize(start + analog->num_samples);
        sr_analog_to_float(analog, session.volts.data() + start);
    }

    sr_context* context = nullptr;
    sr_dev_inst* device = nullptr;
    sr_channel* channel = nullptr;
    sr_session* session = nullptr;
    GMainContext* own = g_main_context_new();
    std::vector<float> volts;
};

// The same work as the module's read: the capture, after a new opening of
// the device where the driver reads the settings only then.
void BareSigrokCapture(benchmark::State& state)
{
    BareSession bare(deviceName);
    const bool readSettingsAgain = DeviceName::Parse(deviceName).SettingsReadOnlyAtOpen();
    for ([[maybe_unused]] auto _ : state)
        if (bare.Capture(readSettingsAgain) == 0)
            state.SkipWithError("the bare session took no samples");
}
BENCHMARK(BareSigrokCapture)->UseRealTime();

void BareSigrokCaptureCpuTime(benchmark::State& state)
{
    BareSession bare(deviceName);
    const bool readSettingsAgain = DeviceName::Parse(deviceName).SettingsReadOnlyAtOpen();
    InCpuTime(state, [&] {
        if (bare.Capture(readSettingsAgain) == 0)
            state.SkipWithError("the bare session took no samples");
    });
}
BENCHMARK(BareSigrokCaptureCpuTime)->UseManualTime();

// The capture on a new thread with a main context of its own, as the
// module's read runs.
void CaptureOnThread(BareSession& bare, benchmark::State& state)
{
    std::size_t samples = 0;
    std::thread([&] {
        GMainContext* own = g_main_context_new();
        g_main_context_push_thread_default(own);
        samples = bare.Capture(DeviceName::Parse(deviceName).SettingsReadOnlyAtOpen());
        g_main_context_pop_thread_default(own);
        g_main_context_unref(own);
    }).join();
    if (samples == 0)
        state.SkipWithError("the bare session took no samples");
}

void BareSigrokCaptureOnThread(benchmark::State& state)
{
    BareSession bare(deviceName);
    for ([[maybe_unused]] auto _ : state)
        CaptureOnThread(bare, state);
}
BENCHMARK(BareSigrokCaptureOnThread)->UseRealTime();

void BareSigrokCaptureOnThreadCpuTime(benchmark::State& state)
{
    BareSession bare(deviceName);
    InCpuTime(state, [&] { CaptureOnThread(bare, state); });
}
BENCHMARK(BareSigrokCaptureOnThreadCpuTime)->UseManualTime();

// The same on its thread, and then what the module does with a capture
// besides: its settings read and its samples mapped to counts
// (BareSession::ToCounts). Against it, the module's own part of a read shows:
// its helper process and what it says to it, its checks and its generality.
void BareSigrokReadOnThread(benchmark::State& state)
{
    BareSession bare(deviceName);
    std::array<std::int32_t, RecordSlots> record{};
    for ([[maybe_unused]] auto _ : state) {
        CaptureOnThread(bare, state);
        bare.ToCounts(record.data());
    }
    benchmark::DoNotOptimize(record);
}
BENCHMARK(BareSigrokReadOnThread)->UseRealTime();

// The capture alone on a device kept open, with the settings of its opening:
// what a read would cost without the new opening.
void BareSigrokCaptureKeptOpen(benchmark::State& state)
{
    BareSession bare(deviceName);
    for ([[maybe_unused]] auto _ : state)
        if (bare.Capture(false) == 0)
            state.SkipWithError("the bare session took no samples");
}
BENCHMARK(BareSigrokCaptureKeptOpen)->UseRealTime();

bool HoldsReport(const TForm1& window)
{
    return window.Memo1->toPlainText().startsWith("Sample rate [Hz]\t");
}

} // namespace

int main(int argc, char* argv[])
{
    const char* device = std::getenv("QUORVAL_DEVICE");
    if (device == nullptr
        || (std::string(device) != "demo" && std::string(device) != "hantek-6xxx" && std::string(device) != "hantek-dso"
            && std::string(device).find(":conn=") == std::string::npos)) {
        std::fprintf(stderr, "run with QUORVAL_DEVICE=demo, hantek-6xxx, hantek-dso or DRIVER:conn=...\n");
        return 1;
    }
    deviceName = device;
    const bool firstRead = argc > 1 && std::string(argv[1]) == "--first-read";
    if (!firstRead)
        benchmark::Initialize(&argc, argv);
    int toolkitArgc = 1;
    TApplication application(toolkitArgc, argv); // cppcheck-suppress unreadVariable ; it runs Qt
    TForm1 window;
    window.show();
    const auto start = std::chrono::steady_clock::now();
    window.Button1->click(); // loads the module and opens the device
    const std::chrono::duration<double, std::milli> first = std::chrono::steady_clock::now() - start;
    if (!HoldsReport(window)) {
        std::fprintf(stderr, "the first read gave no report of the device\n");
        return 1;
    }
    if (firstRead) {
        std::printf("%.1f\n", first.count());
        return 0;
    }
    form = &window;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    form = nullptr;
    return 0;
}
