#pragma once

#include "ScpiInstrument.h"

#include <string>

// The loop of the imitated LAN scopes' programs: prints the instrument's
// port, then serves until SIGTERM or SIGINT. After SIGUSR1 it takes
// `silencedBySigusr1` (the channel 1 waveform's query) and never answers it.
// Each line on its standard input turns a knob (ScpiInstrument::TurnKnob)
// and is answered with a line on its standard output.
// Block SIGTERM, SIGINT and SIGUSR1 with BlockProgramSignals() before the
// instrument's threads start.
void BlockProgramSignals();
int ServeProgram(ScpiInstrument& instrument, const std::string& silencedBySigusr1);
// Whether `text` is a port number, 0 to 65535.
bool IsPort(const std::string& text);
