#include "SigrokLog.h"

#include <libsigrok/libsigrok.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>

namespace {

// Kept for the thread it is said on: a worker left waiting in the background
// cannot put its words into another's message. A map, not thread_local
// storage: LeakSanitizer's runtime misreads a loaded module's dynamic TLS and
// crashes at the end of the process. Never destroyed, since a device's
// closing may still log then.
struct Said {
    std::string last;            // warning or error
    bool connectionLost = false; // a send or receive on the device's connection failed
};

struct Warnings {
    std::mutex lock;
    std::map<std::thread::id, Said> byThread;
};

// What libsigrok's SCPI transports log when a send or receive fails: over
// raw TCP ("Send error: Broken pipe", "Receive error: Connection reset by
// peer") and VXI-11.
bool TellsOfALostConnection(std::string_view line)
{
    constexpr std::array<std::string_view, 4> starts{"scpi_tcp: Send error", "scpi_tcp: Receive error",
        "scpi_vxi: Device write failed", "scpi_vxi: Device read failed"};
    return std::any_of(
        starts.begin(), starts.end(), [line](std::string_view start) { return line.substr(0, start.size()) == start; });
}

Warnings& LastWarnings()
{
    static auto* const warnings = new Warnings; // NOLINT(cppcoreguidelines-owning-memory)
    return *warnings;
}

int ReceiveLog(void* /*data*/, int level, const char* format, va_list arguments)
{
    std::array<char, 512> line{};
    std::vsnprintf(line.data(), line.size(), format, arguments);
    // rigol-ds logs this as an error at the end of every read over raw TCP,
    // whose reads end where a receive returns less than it asked for: the
    // capture is whole, so it is no cause of anything.
    if (level <= SR_LOG_WARN && std::string_view(line.data()) != "rigol-ds: Read should have been completed") {
        Warnings& warnings = LastWarnings();
        const std::lock_guard hold(warnings.lock);
        Said& said = warnings.byThread[std::this_thread::get_id()];
        said.last = line.data();
        said.connectionLost = said.connectionLost || TellsOfALostConnection(said.last);
    }
    return 0;
}

} // namespace

void ListenToLibsigrok()
{
    sr_log_loglevel_set(SR_LOG_WARN);
    sr_log_callback_set(&ReceiveLog, nullptr);
}

void ForgetWarning()
{
    Warnings& warnings = LastWarnings();
    const std::lock_guard hold(warnings.lock);
    warnings.byThread.erase(std::this_thread::get_id());
}

std::string WhatLibsigrokSaid(std::thread::id thread)
{
    Warnings& warnings = LastWarnings();
    const std::lock_guard hold(warnings.lock);
    const auto said = warnings.byThread.find(thread);
    return said == warnings.byThread.end() ? "" : " libsigrok says: " + said->second.last;
}

bool ConnectionLost(std::thread::id thread)
{
    Warnings& warnings = LastWarnings();
    const std::lock_guard hold(warnings.lock);
    const auto said = warnings.byThread.find(thread);
    return said != warnings.byThread.end() && said->second.connectionLost;
}
