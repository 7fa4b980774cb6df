// The imitated LAN scopes other than the Rigol (ds1000z-instrument) as a
// program of its own: for the benchmarks and to try a driver by hand beside
// sigrok-cli. See InstrumentProgram.h for its input and signals.
// CH1: a 0 V / 2 V square wave of 100 samples a period at 1 V/div;
// CH2: a 1 V sine of 200 samples a period at 0.5 V/div, offset +0.5 V.
#include "Dlm2024Instrument.h"
#include "Hmo2024Instrument.h"
#include "InstrumentProgram.h"
#include "SdsInstrument.h"
#include "WaveSurfer3024zInstrument.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <numbers>
#include <string>

namespace {

struct Dialect {
    std::function<std::unique_ptr<ScpiInstrument>(int port)> make;
    std::string channel1Waveform; // the query that SIGUSR1 silences
};

// Each imitated scope, by the name of the libsigrok driver that reads it.
const std::map<std::string, Dialect> dialects = {
    {"hameg-hmo",
        {[](int port) { return std::make_unique<Hmo2024Instrument>(port); },
            ":FORM:BORD LSBF;:FORM REAL,32;:CHAN1:DATA?"}},
    {"siglent-sds",
        {[](int port) { return std::make_unique<SdsInstrument>(SdsInstrument::Series::sds1000xe, port); },
            "C1:WF? ALL"}},
    {"yokogawa-dlm", {[](int port) { return std::make_unique<Dlm2024Instrument>(port); }, ":WAVEFORM:SEND? 1"}},
    {"lecroy-xstream", {[](int port) { return std::make_unique<WaveSurfer3024zInstrument>(port); }, "C1:WAVEFORM?"}},
};

void PrintUsage(std::FILE* to)
{
    std::fputs("usage: scpi-instrument --driver DRIVER [--port N]\nDRIVER:", to);
    for (const auto& [name, dialect] : dialects)
        std::fprintf(to, " %s", name.c_str());
    std::fputs("\nLines on its input, each answered with a line \"ok\":\n"
               "  scale CHANNEL VOLTS_PER_DIVISION | offset CHANNEL VOLTS | show CHANNEL on|off\n"
               "  timebase SECONDS_PER_DIVISION | vanish | back\n",
        to);
}

} // namespace

int main(int argc, char* argv[])
{
    const Dialect* dialect = nullptr;
    int port = 0;
    for (int k = 1; k < argc; k += 2) { // options and their values
        const std::string option = argv[k];
        const std::string value = k + 1 < argc ? argv[k + 1] : "";
        if (option == "--driver" && dialects.count(value) != 0)
            dialect = &dialects.at(value);
        else if (option == "--port" && IsPort(value))
            port = std::stoi(value);
        else {
            PrintUsage(option == "--help" ? stdout : stderr);
            return option == "--help" ? 0 : 2;
        }
    }
    if (dialect == nullptr) {
        PrintUsage(stderr);
        return 2;
    }
    BlockProgramSignals();
    const std::unique_ptr<ScpiInstrument> instrument = dialect->make(port);
    instrument->SetChannel(1, {true, 1, 0, [](int k) { return k % 100 < 50 ? 0.0 : 2.0; }});
    instrument->SetChannel(2, {true, 0.5, 0.5, [](int k) { return std::sin(2 * std::numbers::pi * k / 200); }});
    return ServeProgram(*instrument, dialect->channel1Waveform);
}
