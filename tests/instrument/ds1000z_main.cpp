// The simulated DS1000Z as a program of its own, for the tests that drive
// the built program from outside and for the benchmarks. Prints its port and
// serves until SIGTERM or SIGINT.
// Usage: ds1000z-instrument [--port N] [--silent-at COMMAND]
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
    std::string silentAt;
    for (int k = 1; k + 1 < argc; k += 2) {
        const std::string option = argv[k];
        if (option == "--port")
            port = std::atoi(argv[k + 1]);
        else if (option == "--silent-at")
            silentAt = argv[k + 1];
        else {
            std::fprintf(stderr, "usage: %s [--port N] [--silent-at COMMAND]\n", argv[0]);
            return 2;
        }
    }
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGINT);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr); // before the instrument's threads start

    Ds1000zInstrument instrument(port);
    instrument.SetChannel(1, {true, 1, 0, [](int k) { return k % 100 < 50 ? 0.0 : 2.0; }});
    instrument.SetChannel(2, {true, 0.5, 0.5, [](int k) { return std::sin(2 * std::numbers::pi * k / 200); }});
    if (!silentAt.empty())
        instrument.SilenceAt(silentAt);
    std::printf("%d\n", instrument.Port());
    std::fflush(stdout);
    int signal = 0;
    sigwait(&ending, &signal);
    return 0;
}
