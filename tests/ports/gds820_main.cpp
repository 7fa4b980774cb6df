// The imitated GDS-820 as a program of its own, for trying the program or
// sigrok-cli against a serial scope by hand: it makes umockdev's testbed with
// the scope on its /dev/ttyS0, prints the testbed's folder, and serves until
// SIGTERM or SIGINT. A program reads the scope with that folder in
// UMOCKDEV_DIR and umockdev's preload library in LD_PRELOAD
// (docs/scope-drivers.md), as
// QUORVAL_DEVICE=gwinstek-gds-800:conn=/dev/ttyS0:serialcomm=115200/8n1.
// Usage: gds820-imitation
// CH1: a sine of 1.5 V at 20 kHz at 1 V/div; CH2: a sine of 0.3 V at 5 kHz
// at 200 mV/div; 25 MSa/s.
#include "GdsImitation.h"
#include "PortTestbed.h"

#include <pthread.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <numbers>

int main(int argc, char* argv[])
{
    if (argc != 1) {
        std::fprintf(stderr, "usage: %s\n", argv[0]);
        return 2;
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr); // before umockdev's threads start

    GdsImitation scope;
    scope.SetInput(1, [](double t) { return 1.5 * std::sin(2 * std::numbers::pi * 20e3 * t); });
    scope.SetInput(2, [](double t) { return 0.3 * std::sin(2 * std::numbers::pi * 5e3 * t); });
    scope.SetVoltsPerDivision(2, 0.2);
    std::printf("%s\n", PortTestbed::Folder().c_str());
    std::fflush(stdout);
    int signal = 0;
    sigwait(&signals, &signal);
    return 0;
}
