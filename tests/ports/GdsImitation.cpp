// The imitated GDS-820 on a serial port.
#include "GdsImitation.h"

#include "PortTestbed.h"

#include <umockdev.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

constexpr const char* syspath = "/sys/devices/pnp0/00:04/tty/ttyS0";

// The modem lines of a scope that is connected and ready; setting the host's
// lines always works.
std::optional<PortTestbed::IoctlResult> ModemLines(UMockdevIoctlClient* client)
{
    switch (umockdev_ioctl_client_get_request(client)) {
    case TIOCMGET:
        if (unsigned char* bits = PortTestbed::Argument(client, 0, sizeof(int))) {
            const int ready = TIOCM_DSR | TIOCM_CTS | TIOCM_CD;
            std::memcpy(bits, &ready, sizeof ready);
            return PortTestbed::IoctlResult{0, 0};
        }
        return PortTestbed::IoctlResult{-1, EFAULT};
    case TIOCMSET:
    case TIOCMBIS:
    case TIOCMBIC:
        return PortTestbed::IoctlResult{0, 0};
    default:
        return std::nullopt;
    }
}

} // namespace

GdsImitation::GdsImitation()
{
    static const int made = [] {
        PortTestbed::HandleIoctls(port, &ModemLines);
        PortTestbed::Add(
            std::string("P: ") + (syspath + 4) + "\nN: ttyS0\nE: SUBSYSTEM=tty\nE: DEVNAME=" + port + "\n");
        return PortTestbed::TerminalOf(port);
    }();
    terminal = made;
    // What the last imitation left unread.
    for (pollfd waiting{terminal, POLLIN, 0}; poll(&waiting, 1, 0) > 0 && (waiting.revents & POLLIN);) {
        char bytes[4096];
        if (read(terminal, bytes, sizeof bytes) <= 0)
            break;
    }
    serving = std::thread(&GdsImitation::Serve, this);
}

GdsImitation::~GdsImitation()
{
    leaving = true;
    serving.join();
}

void GdsImitation::SetInput(int channel, Input volts)
{
    const std::lock_guard hold(lock);
    inputs[channel - 1] = std::move(volts);
}

void GdsImitation::SetVoltsPerDivision(int channel, double volts)
{
    const std::lock_guard hold(lock);
    voltsPerDivision[channel - 1] = volts;
}

void GdsImitation::SetSampleRate(double hertz)
{
    const std::lock_guard hold(lock);
    sampleRate = hertz;
}

void GdsImitation::Silence()
{
    const std::lock_guard hold(lock);
    silent = true;
}

void GdsImitation::Answer()
{
    const std::lock_guard hold(lock);
    silent = false;
}

void GdsImitation::HangUp()
{
    // The port's own end, reached from this one (not by its name, whose
    // requests umockdev would take), hung up as the kernel hangs up a tty
    // whose device is gone.
    const int line = ioctl(terminal, TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (line < 0 || ioctl(line, TIOCVHANGUP) != 0)
        throw std::runtime_error(std::string("cannot hang up the line: ") + std::strerror(errno));
    close(line);
}

std::vector<std::string> GdsImitation::Commands() const
{
    const std::lock_guard hold(lock);
    return commands;
}

void GdsImitation::Serve()
{
    while (!leaving) {
        pollfd waiting{terminal, POLLIN, 0};
        // While nothing has the port open, the terminal tells a hang-up at
        // once, again and again.
        if (poll(&waiting, 1, 20) > 0 && !Receive())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool GdsImitation::Receive()
{
    const std::lock_guard hold(lock);
    char bytes[4096];
    const ssize_t got = read(terminal, bytes, sizeof bytes);
    if (got <= 0)
        return false;
    received.append(bytes, std::size_t(got));
    for (std::size_t end; (end = received.find('\n')) != std::string::npos; received.erase(0, end + 1)) {
        std::string line = received.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        Take(line);
    }
    return true;
}

void GdsImitation::Take(const std::string& line)
{
    commands.push_back(line);
    if (silent)
        return;
    std::string answer;
    int channel = 0;
    char tail = 0;
    if (line == "*IDN?")
        answer = "GW,GDS-820,EI123456,V1.07\n";
    else if (std::sscanf(line.c_str(), ":ACQ%d:MEM%c", &channel, &tail) == 2 && tail == '?'
        && (channel == 1 || channel == 2))
        answer = Waveform(channel);
    else if (std::sscanf(line.c_str(), ":CHAN%d:SCAL%c", &channel, &tail) == 2 && tail == '?'
        && (channel == 1 || channel == 2))
        answer = Scale(channel);
    // The rest (:TRIG:MOD 3, :STOP, :RUN) are settings, not answered.
    // One write, so that the driver's first read after the block's header
    // takes all of it (see docs/scope-drivers.md#gwinstek-gds-800).
    for (std::size_t sent = 0; sent < answer.size();) {
        const ssize_t wrote = write(terminal, answer.data() + sent, answer.size() - sent);
        if (wrote <= 0)
            return;
        sent += std::size_t(wrote);
    }
}

std::string GdsImitation::Waveform(int channel) const
{
    const double step = voltsPerDivision[channel - 1] * 10 / 256;
    std::string data;
    const auto rate = float(sampleRate);
    std::uint32_t bits = 0;
    std::memcpy(&bits, &rate, sizeof bits);
    // The driver takes the rate's most significant byte first.
    for (int shift = 24; shift >= 0; shift -= 8)
        data += char((bits >> shift) & 0xff);
    data += char(channel);
    data += std::string(3, '\0');
    for (int k = 0; k < points; ++k) {
        const double steps = (inputs[channel - 1] ? inputs[channel - 1](k / sampleRate) : 0) / step;
        // At a scale of 0 or not a number, 0.
        const auto counts = std::int16_t(std::isfinite(steps) ? std::clamp(std::lround(steps), -128L, 127L) : 0);
        data += char((std::uint16_t(counts) >> 8) & 0xff);
        data += char(std::uint16_t(counts) & 0xff);
    }
    char header[8];
    std::snprintf(header, sizeof header, "#4%04zu", data.size());
    return header + data;
}

// Millivolts below 1 V, which the driver recognises by their unit, volts
// from 1 V: "500mV", "2V".
std::string GdsImitation::Scale(int channel) const
{
    const double volts = voltsPerDivision[channel - 1];
    char text[32];
    if (volts < 1)
        std::snprintf(text, sizeof text, "%gmV\n", volts * 1000);
    else
        std::snprintf(text, sizeof text, "%gV\n", volts);
    return text;
}
