#pragma once

// How the sigrok module words a failure, on both sides of the helper process.

#include <chrono>
#include <string>

// "QUORVAL_DEVICE=NAME": the device as the user named it, in every message.
std::string NamedDevice(const std::string& name);

// "QUORVAL_DEVICE=NAME: CAUSE.": a failure of the device that the variable
// names, with the cause in the module's words.
std::string DeviceFailure(const std::string& name, const std::string& cause);

// "1234 ms"
std::string Milliseconds(std::chrono::steady_clock::duration duration);
