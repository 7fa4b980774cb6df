// The imitated DSO-2100 on a parallel port.
#include "Dso2100Imitation.h"

#include "PortTestbed.h"

#include <umockdev.h>

#include <sys/ioctl.h>

#include <linux/parport.h>
#include <linux/ppdev.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

constexpr const char* syspath = "/sys/devices/pnp0/00:05/ppdev/parport0";
constexpr const char* node = "/dev/parport0";

// libieee1284's control bits, as the driver writes them; ppdev takes the
// PC's register, which holds three of them inverted.
constexpr int nStrobe = 0x01;
constexpr int nAutoFd = 0x02;
constexpr int nInit = 0x04;
constexpr int nSelectIn = 0x08;
constexpr int inverted = nStrobe | nAutoFd | nSelectIn;

// The driver's rates, by the index that it sends (samplerates[] in
// src/hardware/hung-chang-dso-2100/api.c).
constexpr std::array<double, 28> rates = {100e6, 50e6, 25e6, 20e6, 10e6, 5e6, 2.5e6, 2e6, 1e6, 500e3, 250e3, 200e3,
    100e3, 50e3, 25e3, 20e3, 10e3, 5e3, 2500, 2e3, 1e3, 500, 250, 200, 100, 50, 25, 20};

// The states that take a setting, in the order the microcontroller goes
// through them after 0x14 or 0x03 (protocol.c's comment): the channel twice,
// the rate, the steps, both channels' volts per division and coupling, the
// trigger, the calibration; then it is idle (0x01).
constexpr std::array<int, 16> settingStates
    = {0x0F, 0x0F, 0x05, 0x08, 0x09, 0x06, 0x07, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x10, 0x11, 0x12, 0x13};

// Volts per division by the bits 0x33 of a channel's setting (vdivs_map[]
// in api.c).
double VoltsPerDivisionOf(int setting)
{
    switch (setting & 0x33) {
    case 0x01:
        return 0.01;
    case 0x02:
        return 0.02;
    case 0x03:
        return 0.05;
    case 0x21:
        return 0.1;
    case 0x22:
        return 0.2;
    case 0x23:
        return 0.5;
    case 0x31:
        return 1;
    case 0x32:
        return 2;
    case 0x33:
        return 5;
    default:
        return 0;
    }
}

std::filesystem::path ParportFolder()
{
    return std::filesystem::path(PortTestbed::Folder()) / "proc/sys/dev/parport";
}

} // namespace

Dso2100Imitation::Dso2100Imitation()
{
    PortTestbed::HandleIoctls(node, [this](UMockdevIoctlClient* client) {
        const Result result = HandleIoctl(client);
        return std::optional<PortTestbed::IoctlResult>({result.value, result.error});
    });
    PortTestbed::Add(
        std::string("P: ") + (syspath + 4) + "\nN: parport0=00\nE: SUBSYSTEM=ppdev\nE: DEVNAME=" + node + "\n");
    // libieee1284 lists the ports that /proc/sys/dev/parport holds.
    std::filesystem::create_directories(ParportFolder() / "default");
    std::filesystem::create_directories(ParportFolder() / port);
    std::ofstream(ParportFolder() / port / "base-addr") << "888\t1912\n";
    std::ofstream(ParportFolder() / port / "irq") << "-1\n";
}

Dso2100Imitation::~Dso2100Imitation()
{
    PortTestbed::Remove(syspath, node);
    std::filesystem::remove_all(ParportFolder());
}

void Dso2100Imitation::SetInput(int channel, Input volts)
{
    const std::lock_guard hold(lock);
    inputs[channel - 1] = std::move(volts);
}

void Dso2100Imitation::Silence()
{
    const std::lock_guard hold(lock);
    silent = true;
}

void Dso2100Imitation::Answer()
{
    const std::lock_guard hold(lock);
    silent = false;
}

std::vector<int> Dso2100Imitation::Mailbox() const
{
    const std::lock_guard hold(lock);
    return written;
}

Dso2100Imitation::Result Dso2100Imitation::HandleIoctl(UMockdevIoctlClient* client)
{
    const std::lock_guard hold(lock);
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    switch (request) {
    case PPCLAIM:
    case PPRELEASE:
        return {0, 0};
    case PPGETMODES:
        if (unsigned char* modes = PortTestbed::Argument(client, 0, sizeof(unsigned int))) {
            const unsigned int registers = PARPORT_MODE_PCSPP | PARPORT_MODE_TRISTATE;
            std::memcpy(modes, &registers, sizeof registers);
            return {0, 0};
        }
        return {-1, EFAULT};
    case PPDATADIR:
        if (const unsigned char* direction = PortTestbed::Argument(client, 0, sizeof(int))) {
            int value = 0;
            std::memcpy(&value, direction, sizeof value);
            reverse = value != 0;
            return {0, 0};
        }
        return {-1, EFAULT};
    case PPWCONTROL:
        if (const unsigned char* bits = PortTestbed::Argument(client, 0, 1)) {
            WriteControl(*bits ^ inverted);
            return {0, 0};
        }
        return {-1, EFAULT};
    case PPWDATA:
        if (const unsigned char* byte = PortTestbed::Argument(client, 0, 1)) {
            data = *byte;
            return {0, 0};
        }
        return {-1, EFAULT};
    case PPRDATA:
        if (unsigned char* byte = PortTestbed::Argument(client, 0, 1)) {
            *byte = (unsigned char)ReadData();
            return {0, 0};
        }
        return {-1, EFAULT};
    default:
        return {-1, ENOTTY};
    }
}

void Dso2100Imitation::WriteControl(int bits)
{
    const int before = control;
    control = bits;
    const int selected = control & (nAutoFd | nSelectIn);
    // A byte into the mailbox: the driver drives the data lines and pulses
    // nStrobe with nInit and nSelectIn high.
    if ((before & nStrobe) && !(control & nStrobe) && (control & nInit) && selected == nSelectIn && !reverse && !silent)
        Take(data);
    // The readout moves on at the end of each pulse on a channel's lines.
    if (!(before & nStrobe) && (control & nStrobe) && !(control & nSelectIn))
        ++next;
}

int Dso2100Imitation::ReadData() const
{
    if (!reverse)
        return data;
    if (silent)
        return 0;
    switch (control & (nAutoFd | nSelectIn)) {
    case 0:
    case nAutoFd: {
        const std::vector<unsigned char>& lines = readout[(control & nAutoFd) ? 1 : 0];
        return next < lines.size() ? lines[next] : 0;
    }
    case nSelectIn:
        return state;
    default:
        return 0x55;
    }
}

void Dso2100Imitation::Take(int byte)
{
    written.push_back(byte);
    switch (state) {
    case 0x01:
        if (byte == 2)
            state = 0x21;
        else if (byte == 3)
            Extract();
        else if (byte == 4)
            state = 0x14;
        return;
    case 0x21:
        // An input is always there: the trigger has fired at the first look.
        if (byte == 0x99 || byte == 0xFF) {
            Capture();
            Extract();
        }
        return;
    case 0x03:
    case 0x14:
        if (byte == (state == 0x03 ? 4 : 0xFF))
            state = settingStates[settingIndex = 0];
        return;
    default:
        if (settingIndex >= settingStates.size() || state != settingStates[settingIndex])
            return;
        if (state == 0x05)
            rateIndex = std::clamp(byte - 1, 0, int(rates.size()) - 1);
        else if (state == 0x06 || state == 0x07)
            settings[state - 0x06] = byte;
        ++settingIndex;
        state = settingIndex == settingStates.size() ? 0x01 : settingStates[settingIndex];
    }
}

void Dso2100Imitation::Capture()
{
    const double rate = rates[std::size_t(rateIndex)];
    for (int channel = 0; channel < 2; ++channel) {
        const double perCount = VoltsPerDivisionOf(settings[channel]) / 32;
        std::vector<unsigned char>& lines = readout[channel];
        lines.clear();
        for (int k = 0; k < samples; ++k) {
            const double volts = inputs[channel] ? inputs[channel](k / rate) : 0;
            lines.push_back((unsigned char)std::clamp(0x80 + std::lround(volts / perCount), 0L, 255L));
        }
        lines.insert(lines.end(), {0x01, 0xFE, 0x80});
    }
}

void Dso2100Imitation::Extract()
{
    next = 0;
    state = 0x03;
}
