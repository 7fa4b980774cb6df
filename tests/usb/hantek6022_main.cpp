// The imitated 6022BE-class scope as a program of its own, for the test that
// drives the built program from outside, for the benchmarks, and for trying
// the program by hand (ServeImitation.h).
// Usage: hantek6022-imitation [--cold]
// CH1: a sine of 1.5 V at 200 kHz; CH2: a sine of 0.3 V at 50 kHz.
#include "Hantek6022Imitation.h"
#include "ServeImitation.h"

#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>

int main(int argc, char* argv[])
{
    const bool cold = argc == 2 && std::string(argv[1]) == "--cold";
    if (argc > 2 || (argc == 2 && !cold)) {
        std::fprintf(stderr, "usage: %s [--cold]\n", argv[0]);
        return 2;
    }
    return ServeImitation(argv, [cold] {
        auto scope = std::make_unique<Hantek6022Imitation>(
            cold ? Hantek6022Imitation::Start::Cold : Hantek6022Imitation::Start::Warm);
        scope->SetInput(1, [](double t) { return 1.5 * std::sin(2 * std::numbers::pi * 200e3 * t); });
        scope->SetInput(2, [](double t) { return 0.3 * std::sin(2 * std::numbers::pi * 50e3 * t); });
        return scope;
    });
}
