// The simulated DS1000Z as a program of its own, for the tests that drive
// the built program from outside and for the benchmarks. Prints its port and
// serves until SIGTERM or SIGINT. After SIGUSR1 it takes ":WAV:DATA?" and
// never answers it.
// Usage: ds1000z-instrument [--port N]
// CH1: a 0 V / 2 V square wave of 100 samples a period at 1 V/div;
// CH2: a 1 V sine of 200 samples a period at 0.5 V/div, offset +0.5 V.
#include "Ds1000zInstrument.h"

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>

int main(int argc, char* argv[])
{
    int port = 0;
    if (argc == 3 && std::string(argv[1]) == "--port")
        port = std::atoi(argv[2]);
    else if (argc != 1) {
        std::fprintf(stderr, "usage: %s [--port N]\n", argv[0]);
        return 2;
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr); // before the instrument's threads start

    Ds1000zInstrument instrument(port);
    instrument.SetChannel(1, {true, 1, 0, [](int k) { return k % 100 < 50 ? 0.0 : 2.0; }});
    instrument.SetChannel(2, {true, 0.5, 0.5, [](int k) { return std::sin(2 * std::numbers::pi * k / 200); }});
    std::printf("%d\n", instrument.Port());
    std::fflush(stdout);
    int signal = 0;
    while (sigwait(&signals, &signal) == 0 && signal == SIGUSR1)
        instrument.SilenceAt(":WAV:DATA?");
    return 0;
}
