// The imitated DSO-2090 as a program of its own, for the benchmarks and for
// trying the program by hand (ServeImitation.h), read with
// QUORVAL_DEVICE=hantek-dso.
// Usage: hantek-dso-imitation
// CH1: a sine of 1.5 V at 20 kHz; CH2: a sine of 0.3 V at 5 kHz.
#include "HantekDsoImitation.h"
#include "ServeImitation.h"

#include <cmath>
#include <cstdio>
#include <numbers>

int main(int argc, char* argv[])
{
    if (argc != 1) {
        std::fprintf(stderr, "usage: %s\n", argv[0]);
        return 2;
    }
    return ServeImitation(argv, [] {
        auto scope = std::make_unique<HantekDsoImitation>();
        scope->SetInput(1, [](double t) { return 1.5 * std::sin(2 * std::numbers::pi * 20e3 * t); });
        scope->SetInput(2, [](double t) { return 0.3 * std::sin(2 * std::numbers::pi * 5e3 * t); });
        return scope;
    });
}
