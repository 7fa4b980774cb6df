#pragma once

// libsigrok's context in the helper process: made at the first use, and
// never ended. sr_exit runs a driver's close a second time, and sr_dev_clear
// closes every device instance of a driver whether it is open or not; the
// helper calls neither, closes its one device once, and leaves the rest to
// its process's end.

#include <libsigrok/libsigrok.h>

#include <string>

namespace SigrokContext {

// The context; throws std::runtime_error if libsigrok cannot start.
sr_context* Get();

// The driver of that name, started once; null if libsigrok has none. Throws
// std::runtime_error if it cannot be started.
sr_dev_driver* Driver(const std::string& name);

} // namespace SigrokContext
