// The simulated Rigol scope as a program of its own: for the tests that
// drive the built program from outside, for the benchmarks, and to try the
// LAN path by hand. See InstrumentProgram.h for its input and signals.
// CH1: a 0 V / 2 V square wave of 100 samples a period at 1 V/div;
// CH2: a 1 V sine of 200 samples a period at 0.5 V/div, offset +0.5 V.
#include "Ds1000zInstrument.h"
#include "InstrumentProgram.h"

#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>

namespace {

const char usage[] = "usage: ds1000z-instrument [--series ds1000z|ds1000] [--port N]\n"
                     "Lines on its input, each answered with a line \"ok\":\n"
                     "  scale CHANNEL VOLTS_PER_DIVISION | offset CHANNEL VOLTS | show CHANNEL on|off\n"
                     "  timebase SECONDS_PER_DIVISION | sweep SECONDS | run | stop | single | vanish | back\n";

} // namespace

int main(int argc, char* argv[])
{
    auto series = Ds1000zInstrument::Series::ds1000z;
    int port = 0;
    for (int k = 1; k < argc; k += 2) { // options and their values
        const std::string option = argv[k];
        const std::string value = k + 1 < argc ? argv[k + 1] : "";
        if (option == "--series" && (value == "ds1000z" || value == "ds1000"))
            series = value == "ds1000" ? Ds1000zInstrument::Series::ds1000 : Ds1000zInstrument::Series::ds1000z;
        else if (option == "--port" && IsPort(value))
            port = std::stoi(value);
        else {
            std::fputs(usage, option == "--help" ? stdout : stderr);
            return option == "--help" ? 0 : 2;
        }
    }
    BlockProgramSignals();
    Ds1000zInstrument instrument(series, port);
    instrument.SetChannel(1, {true, 1, 0, [](int k) { return k % 100 < 50 ? 0.0 : 2.0; }});
    instrument.SetChannel(2, {true, 0.5, 0.5, [](int k) { return std::sin(2 * std::numbers::pi * k / 200); }});
    return ServeProgram(instrument, series == Ds1000zInstrument::Series::ds1000 ? ":WAV:DATA? CHAN1" : ":WAV:DATA?");
}
