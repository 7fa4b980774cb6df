// The imitated 6022BE-class scope as a program of its own, for the test that
// drives the built program from outside, for the benchmarks, and for trying
// the program by hand. Makes umockdev's testbed with the scope in it, prints
// the testbed's folder, and serves until SIGTERM or SIGINT. A program reads
// the scope with that folder in UMOCKDEV_DIR and umockdev's preload library
// in LD_PRELOAD (see docs/scope-drivers.md).
// It runs under the preload library itself, which its uevents (the scope's
// arrival and departure) need to find the testbed's /sys: it starts itself
// again so if need be.
// Usage: hantek6022-imitation [--cold]
// CH1: a sine of 1.5 V at 200 kHz; CH2: a sine of 0.3 V at 50 kHz.
#include "Hantek6022Imitation.h"

#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>

int main(int argc, char* argv[])
{
    const bool cold = argc == 2 && std::string(argv[1]) == "--cold";
    if (argc > 2 || (argc == 2 && !cold)) {
        std::fprintf(stderr, "usage: %s [--cold]\n", argv[0]);
        return 2;
    }
    const char* preloaded = std::getenv("LD_PRELOAD");
    if (!preloaded || std::string(preloaded).find("libumockdev-preload") == std::string::npos) {
        const std::string preload = "libumockdev-preload.so.0" + (preloaded ? ":" + std::string(preloaded) : "");
        setenv("LD_PRELOAD", preload.c_str(), 1);
        execv("/proc/self/exe", argv);
        std::perror("hantek6022-imitation: cannot start itself under umockdev's preload library");
        return 1;
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr); // before umockdev's threads start

    Hantek6022Imitation scope(cold ? Hantek6022Imitation::Start::Cold : Hantek6022Imitation::Start::Warm);
    scope.SetInput(1, [](double t) { return 1.5 * std::sin(2 * std::numbers::pi * 200e3 * t); });
    scope.SetInput(2, [](double t) { return 0.3 * std::sin(2 * std::numbers::pi * 50e3 * t); });
    std::printf("%s\n", Hantek6022Imitation::TestbedFolder().c_str());
    std::fflush(stdout);
    int signal = 0;
    sigwait(&signals, &signal);
    return 0;
}
