#include "SigrokLog.h"

#include <libsigrok/libsigrok.h>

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
struct Warnings {
    std::mutex lock;
    std::map<std::thread::id, std::string> byThread;
};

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
    if (level <= SR_LOG_WARN && std::string_view(line.data()) != "Read should have been completed") {
        Warnings& warnings = LastWarnings();
        const std::lock_guard hold(warnings.lock);
        warnings.byThread[std::this_thread::get_id()] = line.data();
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

std::string WhatLibsigrokSaid()
{
    Warnings& warnings = LastWarnings();
    const std::lock_guard hold(warnings.lock);
    const auto said = warnings.byThread.find(std::this_thread::get_id());
    return said == warnings.byThread.end() ? "" : " libsigrok says: " + said->second;
}
