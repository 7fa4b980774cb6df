#include "SigrokLog.h"

#include <libsigrok/libsigrok.h>

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

namespace {

// Kept for the thread it is said on: what libsigrok's or libusb's own
// threads log is no part of the read's message. A map, not thread_local
// storage: LeakSanitizer's runtime misreads a loaded module's dynamic TLS and
// crashes at the end of the process. Never destroyed, since a device's
// closing may still log then.
struct Said {
    std::string last;            // warning or error
    bool connectionLost = false; // a send or receive on the device's connection failed
    bool deviceGone = false;     // libusb found the USB device gone
    std::string missingFile;     // a firmware or other file that libsigrok did not find
};

// Several times what a read sends.
constexpr std::size_t keptExchanges = 1024;

struct Warnings {
    std::mutex lock;
    std::map<std::thread::id, Said> byThread;
    // Every thread's, in one list of bounded length: workers come and go
    // with the reads, and one that ends keeps nothing for long.
    std::deque<std::pair<std::thread::id, ScpiExchange>> exchanges;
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

// The text between "START'" and the last "'" of a line that starts so, or
// nothing.
std::optional<std::string_view> Quoted(std::string_view line, std::string_view start)
{
    const std::size_t last = line.rfind('\'');
    if (line.substr(0, start.size()) != start || last < start.size())
        return std::nullopt;
    return line.substr(start.size(), last - start.size());
}

// Keeps what the transports log of a SCPI command sent and what the SCPI
// layer logs of its answer (scpi_tcp.c, scpi_vxi.c, scpi_serial.c and scpi.c
// of libsigrok 0.5.2), on the thread that logs them.
void KeepExchange(std::deque<std::pair<std::thread::id, ScpiExchange>>& exchanges, std::string_view line)
{
    const std::thread::id thread = std::this_thread::get_id();
    const auto last = std::find_if(
        exchanges.rbegin(), exchanges.rend(), [thread](const auto& exchange) { return exchange.first == thread; });
    // "scpi_tcp: ", "scpi_vxi: " or "scpi_serial: ", the transport, before.
    const std::string_view said = line.substr(std::min(line.find(": "), line.size() - 2) + 2);
    if (std::optional<std::string_view> command = Quoted(said, "Successfully sent SCPI command: '")) {
        // The transport logs the command with its line end.
        while (!command->empty() && (command->back() == '\n' || command->back() == '\r'))
            command->remove_suffix(1);
        if (last != exchanges.rend() && last->second.command == *command)
            last->second.answer.clear();
        else
            exchanges.emplace_back(thread, ScpiExchange{std::string(*command), ""});
        if (exchanges.size() > keptExchanges)
            exchanges.pop_front();
        return;
    }
    const std::optional<std::string_view> answer
        = Quoted(line.substr(0, line.rfind(", length")), "scpi: Got response: '");
    if (answer && last != exchanges.rend())
        last->second.answer = *answer;
}

// A request that libusb failed because the USB device is gone, or a
// transfer that came back empty for it, which drivers (hantek-6xxx,
// fx2lafw) drop with a word only at the lowest log level.
bool TellsOfAGoneDevice(std::string_view line)
{
    return line.find("LIBUSB_ERROR_NO_DEVICE") != std::string_view::npos
        || line.find("LIBUSB_TRANSFER_NO_DEVICE") != std::string_view::npos;
}

// "resource: Failed to open resource 'NAME' (...)": the file's name, or "".
std::string_view MissingFileIn(std::string_view line)
{
    constexpr std::string_view notFound = "Failed to open resource '";
    const std::size_t at = line.find(notFound);
    if (at == std::string_view::npos)
        return "";
    const std::size_t from = at + notFound.size();
    return line.substr(from, line.find('\'', from) - from);
}

// Whether the other end has closed a TCP connection of this process, which
// in the helper process can only be a device's. Raw TCP gives a driver the
// end of such a connection as an empty reply and logs nothing: hameg-hmo
// (libsigrok 0.5.2) fails on the empty reply to a setting's query, and reads
// its waveform block on, in a loop of 1 s (sr_scpi_get_block's timeout), at
// every call of its receive routine.
bool APeerClosedItsConnection()
{
    // Not std::filesystem's iterator, whose end closes a descriptor of -1.
    DIR* descriptors = opendir("/proc/self/fd");
    if (!descriptors)
        return false;
    bool closed = false;
    while (const dirent* entry = readdir(descriptors)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue; // "." and ".."
        const int descriptor = std::atoi(entry->d_name);
        struct stat status { };
        int domain = 0, type = 0;
        socklen_t length = sizeof domain;
        if (fstat(descriptor, &status) != 0 || !S_ISSOCK(status.st_mode)
            || getsockopt(descriptor, SOL_SOCKET, SO_DOMAIN, &domain, &length) != 0
            || (domain != AF_INET && domain != AF_INET6))
            continue;
        length = sizeof type;
        if (getsockopt(descriptor, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM)
            continue;
        pollfd ended{descriptor, POLLRDHUP, 0};
        if (poll(&ended, 1, 0) == 1 && (ended.revents & (POLLRDHUP | POLLHUP)) != 0) {
            closed = true;
            break;
        }
    }
    closedir(descriptors);
    return closed;
}

void (*tellOfALoss)(bool deviceGone) = nullptr;

Warnings& LastWarnings()
{
    static auto* const warnings = new Warnings; // NOLINT(cppcoreguidelines-owning-memory)
    return *warnings;
}

// Below a warning, a line matters only as an SCPI exchange or as a USB
// device found gone, whose libusb name comes as an argument or in the format
// itself; never in libsigrok's own bookkeeping of settings and acquisitions
// ("hwdriver: "), several lines a read. The others are not formatted at all.
bool MayMatterBelowAWarning(std::string_view format)
{
    if (format.substr(0, 4) == "scpi")
        return true;
    return format.substr(0, 10) != "hwdriver: "
        && (format.find("%s") != std::string_view::npos || format.find("NO_DEVICE") != std::string_view::npos);
}

// The SCPI layer's two lines that KeepExchange reads, put together in
// `line` without vsnprintf, whose reading of the format was most of the log's
// work in a short read of about 80 exchanges; false for any other line.
// Their formats in libsigrok 0.5.2: scpi_tcp.c's "Successfully sent SCPI
// command: '%s'." and scpi.c's "Got response: '%.70s', length %"
// G_GSIZE_FORMAT ".".
bool PutScpiExchange(std::string_view format, va_list arguments, std::array<char, 512>& line)
{
    constexpr std::string_view sent = "scpi_tcp: Successfully sent SCPI command: '%s'.";
    constexpr std::string_view got = "scpi: Got response: '%.70s', length %";
    std::size_t used = 0;
    const auto put = [&line, &used](std::string_view piece) {
        const std::size_t taken = std::min(piece.size(), line.size() - 1 - used);
        std::memcpy(line.data() + used, piece.data(), taken);
        used += taken;
    };
    va_list copy;
    va_copy(copy, arguments);
    if (format == sent) {
        put("scpi_tcp: Successfully sent SCPI command: '");
        put(va_arg(copy, const char*));
        put("'.");
    } else if (format.substr(0, got.size()) == got) {
        const char* response = va_arg(copy, const char*);
        const gsize length = va_arg(copy, gsize);
        put("scpi: Got response: '");
        put(std::string_view(response, strnlen(response, 70)));
        put("', length ");
        put(std::to_string(length));
        put(".");
    }
    va_end(copy);
    line[used] = '\0';
    return used > 0;
}

int ReceiveLog(void* /*data*/, int level, const char* format, va_list arguments)
{
    if (level > SR_LOG_WARN && !MayMatterBelowAWarning(format))
        return 0;
    std::array<char, 512> line;
    if (!PutScpiExchange(format, arguments, line))
        std::vsnprintf(line.data(), line.size(), format, arguments);
    // rigol-ds logs this as an error at the end of every read over raw TCP,
    // whose reads end where a receive returns less than it asked for: the
    // capture is whole, so it is no cause of anything.
    const std::string_view text(line.data());
    const bool warning = level <= SR_LOG_WARN && text != "rigol-ds: Read should have been completed";
    const bool gone = TellsOfAGoneDevice(text);
    const bool scpi = text.substr(0, 4) == "scpi";
    if (scpi) {
        Warnings& warnings = LastWarnings();
        const std::lock_guard hold(warnings.lock);
        KeepExchange(warnings.exchanges, text);
    }
    bool newLoss = false;
    bool deviceGone = false;
    if (warning || gone) {
        Warnings& warnings = LastWarnings();
        const std::lock_guard hold(warnings.lock);
        Said& said = warnings.byThread[std::this_thread::get_id()];
        const bool lostBefore = said.deviceGone || said.connectionLost;
        said.deviceGone = said.deviceGone || gone;
        if (warning) {
            said.last = text;
            said.connectionLost = said.connectionLost || TellsOfALostConnection(text);
            if (const std::string_view file = MissingFileIn(text); !file.empty())
                said.missingFile = file;
        }
        newLoss = !lostBefore && (said.deviceGone || said.connectionLost);
        deviceGone = said.deviceGone;
    }
    if (newLoss && tellOfALoss)
        tellOfALoss(deviceGone);
    return 0;
}

// What libsigrok said on the thread since it last called ForgetWarning.
Said SaidOn(std::thread::id thread)
{
    Warnings& warnings = LastWarnings();
    const std::lock_guard hold(warnings.lock);
    const auto said = warnings.byThread.find(thread);
    return said == warnings.byThread.end() ? Said{} : said->second;
}

// Set as the device is opened (LookAtTcpConnections).
std::atomic<bool> tcpConnectionsLookedAt = false;

} // namespace

void ListenToLibsigrok()
{
    sr_log_callback_set(&ReceiveLog, nullptr);
    // The lowest level, for the empty transfers of a USB device that is
    // gone; set second, since libsigrok logs the change.
    sr_log_loglevel_set(SR_LOG_SPEW);
}

void TellOfALossAtOnce(void (*tell)(bool deviceGone))
{
    tellOfALoss = tell;
}

void ForgetWarning()
{
    Warnings& warnings = LastWarnings();
    const std::lock_guard hold(warnings.lock);
    warnings.byThread.erase(std::this_thread::get_id());
    std::erase_if(
        warnings.exchanges, [](const auto& exchange) { return exchange.first == std::this_thread::get_id(); });
}

std::string WhatLibsigrokSaid()
{
    const Said said = SaidOn(std::this_thread::get_id());
    return said.last.empty() ? "" : " libsigrok says: " + said.last;
}

void LookAtTcpConnections(bool look)
{
    tcpConnectionsLookedAt = look;
}

bool ConnectionLost()
{
    return SaidOn(std::this_thread::get_id()).connectionLost || (tcpConnectionsLookedAt && APeerClosedItsConnection());
}

bool DeviceGone()
{
    return SaidOn(std::this_thread::get_id()).deviceGone;
}

std::string MissingFile()
{
    return SaidOn(std::this_thread::get_id()).missingFile;
}

std::vector<ScpiExchange> ScpiExchanges()
{
    Warnings& warnings = LastWarnings();
    const std::lock_guard hold(warnings.lock);
    std::vector<ScpiExchange> kept;
    for (const auto& [thread, exchange] : warnings.exchanges)
        if (thread == std::this_thread::get_id())
            kept.push_back(exchange);
    return kept;
}
