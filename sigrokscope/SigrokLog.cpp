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
struct Said {
    std::string warning; // the last warning or error
    bool deviceGone = false;
    std::string missingFile; // a firmware or other resource that libsigrok did not find
};
struct Warnings {
    std::mutex lock;
    std::map<std::thread::id, Said> byThread;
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
    const std::string_view text(line.data());
    // A request that libusb failed because the device is gone, or a transfer
    // that came back empty for it, which drivers drop without a word above
    // the lowest level (hantek-6xxx, fx2lafw).
    const bool gone = text.find("LIBUSB_ERROR_NO_DEVICE") != std::string_view::npos
        || text.find("LIBUSB_TRANSFER_NO_DEVICE") != std::string_view::npos;
    // rigol-ds logs this as an error at the end of every read over raw TCP,
    // whose reads end where a receive returns less than it asked for: the
    // capture is whole, so it is no cause of anything.
    const bool warning = level <= SR_LOG_WARN && text != "Read should have been completed";
    constexpr std::string_view notFound = "Failed to open resource '";
    if (warning || gone) {
        Warnings& warnings = LastWarnings();
        const std::lock_guard hold(warnings.lock);
        Said& said = warnings.byThread[std::this_thread::get_id()];
        if (warning)
            said.warning = text;
        said.deviceGone = said.deviceGone || gone;
        if (const std::size_t at = text.find(notFound); at != std::string_view::npos) {
            const std::size_t from = at + notFound.size();
            said.missingFile = text.substr(from, text.find('\'', from) - from);
        }
    }
    return 0;
}

} // namespace

void ListenToLibsigrok()
{
    sr_log_callback_set(&ReceiveLog, nullptr);
    // The lowest level, for the empty transfers of a device that is gone;
    // set second, since libsigrok logs the change.
    sr_log_loglevel_set(SR_LOG_SPEW);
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
    return said == warnings.byThread.end() || said->second.warning.empty() ? ""
                                                                           : " libsigrok says: " + said->second.warning;
}

bool DeviceGone()
{
    Warnings& warnings = LastWarnings();
    const std::lock_guard hold(warnings.lock);
    const auto said = warnings.byThread.find(std::this_thread::get_id());
    return said != warnings.byThread.end() && said->second.deviceGone;
}

std::string MissingFile()
{
    Warnings& warnings = LastWarnings();
    const std::lock_guard hold(warnings.lock);
    const auto said = warnings.byThread.find(std::this_thread::get_id());
    return said == warnings.byThread.end() ? "" : said->second.missingFile;
}
