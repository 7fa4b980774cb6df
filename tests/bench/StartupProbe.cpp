// Starts a program on the X display and prints one line: the milliseconds
// from launch until its first window is mapped, its resident memory in KiB
// one second later, once idle, and the CPU time in milliseconds that its
// threads had taken when the window was mapped (steadier than the first
// figure on a busy machine, where the program waits for a core). Then closes the window as a window manager
// does and waits for the program to end.
// With --instructions: runs the program under callgrind instead and prints
// the instructions that its threads ran until it asked the X server to map
// its window (callgrind's dump at the first xcb_map_window): a figure that
// the machine's load does not move, where time does.
// Usage: StartupProbe [--instructions] PROGRAM
#include "../outside/CloseWindow.h"

#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace {

long residentKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string field;
    long kib = -1;
    while (status >> field)
        if (field == "VmRSS:")
            status >> kib;
    return kib;
}

// The time on a core, in ns, of the process's threads alive now
// (the first field of each thread's schedstat).
long long cpuNanoseconds(pid_t pid)
{
    long long total = 0;
    std::error_code error;
    for (const auto& thread : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream schedstat(thread.path() / "schedstat");
        long long onCpu = 0;
        if (schedstat >> onCpu)
            total += onCpu;
    }
    return total;
}

// The "summary:" line of a callgrind output file: its instruction count.
long long CallgrindSummary(const std::string& path)
{
    std::ifstream profile(path);
    for (std::string line; std::getline(profile, line);)
        if (line.rfind("summary:", 0) == 0)
            return std::atoll(line.c_str() + std::strlen("summary:"));
    return -1;
}

} // namespace

int main(int argc, char* argv[])
{
    const bool instructions = argc == 3 && std::string(argv[1]) == "--instructions";
    if (argc != 2 && !instructions) {
        std::fprintf(stderr, "usage: StartupProbe [--instructions] PROGRAM\n");
        return 2;
    }
    const char* program = argv[argc - 1];
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "StartupProbe: cannot open the display\n");
        return 1;
    }
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);
    alarm(instructions ? 300 : 60); // a program that never shows a window ends the probe

    char profiles[] = "/tmp/startup-probe-XXXXXX";
    if (instructions && !mkdtemp(profiles)) {
        std::perror("StartupProbe: mkdtemp");
        return 1;
    }
    const std::string profile = std::string(profiles) + "/callgrind.out";
    const auto launched = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (instructions) {
            const std::string output = "--callgrind-out-file=" + profile;
            execlp("valgrind", "valgrind", "--tool=callgrind", "--dump-before=xcb_map_window", output.c_str(), program,
                static_cast<char*>(nullptr));
        } else {
            execl(program, program, static_cast<char*>(nullptr));
        }
        _exit(127);
    }
    XEvent event;
    do
        XNextEvent(display, &event);
    while (event.type != MapNotify || event.xmap.override_redirect);
    const auto shown = std::chrono::steady_clock::now();
    const long long cpu = cpuNanoseconds(pid);

    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long kib = residentKiB(pid);
    closeWindow(display, event.xmap.window);
    int status = 0;
    waitpid(pid, &status, 0);
    XCloseDisplay(display);

    const bool ended = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (instructions) {
        // The first dump, at the map; the program's end writes the whole run.
        const long long count = CallgrindSummary(profile + ".1");
        std::filesystem::remove_all(profiles);
        std::printf("%lld\n", count);
        return ended && count > 0 ? 0 : 1;
    }
    std::printf(
        "%.1f %ld %.1f\n", std::chrono::duration<double, std::milli>(shown - launched).count(), kib, double(cpu) / 1e6);
    return ended ? 0 : 1;
}
