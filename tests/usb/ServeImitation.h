#pragma once

// What the imitations' programs share: each makes umockdev's testbed with a
// scope in it, prints the testbed's folder, and serves until SIGTERM or
// SIGINT. A program reads the scope with that folder in UMOCKDEV_DIR and
// umockdev's preload library in LD_PRELOAD (see docs/scope-drivers.md).
// The serving program runs under the preload library itself, which its
// uevents (the scope's arrival and departure) need to find the testbed's
// /sys: it starts itself again so if need be.
#include "UsbImitation.h"

#include <functional>
#include <memory>

// Serves the scope that `make` makes; `argv` is the program's, to start it
// again. Returns the program's exit status.
int ServeImitation(char* argv[], const std::function<std::unique_ptr<UsbImitation>()>& make);
