#pragma once

#include <libsigrok/libsigrok.h>

#include <string>

// libsigrok for the whole process. Its drivers' state is process-wide, and
// sr_exit would free the devices of every context, so the module keeps one
// context, made at the first use and never ended: a worker left waiting in a
// driver may still use it at any time until the process ends.
namespace SigrokContext {

// The context; throws std::runtime_error if libsigrok cannot start.
sr_context* Get();

// The driver of that name, started once for the process; null if libsigrok
// has none. Throws std::runtime_error if it cannot be started.
sr_dev_driver* Driver(const std::string& name);

// A driver keeps the device instances of every scan in one list, and frees
// them all at once (sr_dev_clear). A session holds its driver from before
// its scan until its device is closed; the instances are freed only when no
// session holds the driver, so never under a device that is in use.
void Hold(sr_dev_driver* driver);
void Release(sr_dev_driver* driver);

} // namespace SigrokContext
