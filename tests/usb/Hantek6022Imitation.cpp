/*
 * Imitates the 6022BE scope on top of UsbImitation, which passes it each control transfer and bulk
 * read from umockdev's thread while holding the imitation's lock, so those handlers touch the
 * fields without locking and only the public accessors take it. A cold scope counts firmware
 * chunks sent through request 0xA0; writing 0 to 0xE600 after some firmware starts a thread that
 * re-enumerates it warm under new IDs. Warm, vendor requests set gains, sample rate and sampling,
 * which BulkIn uses to turn each channel's input function into bytes.
 */
#include "Hantek6022Imitation.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

using namespace std::chrono_literals;

Hantek6022Imitation::Hantek6022Imitation(Start start)
{
    Attach(start == Start::Warm);
}

// The thread must be joined before the object goes; Leave here, while the members still exist,
// stops umockdev's thread from reaching the overrides.
Hantek6022Imitation::~Hantek6022Imitation()
{
    if (reEnumerating.joinable())
        reEnumerating.join();
    Leave();
}

void Hantek6022Imitation::Attach(bool asWarm)
{
    {
        const std::lock_guard hold(lock);
        warm = asWarm;
        cpuRunning = asWarm;
        // A warm attach keeps the count, so FirmwareBytes still reports the upload after the scope
        // re-enumerates.
        if (!asWarm)
            firmwareBytes = 0;
        sampling = false;
        voltsPerDivision[0] = voltsPerDivision[1] = 0.5;
        sampleRate = 8e6;
    }
    // Without firmware the interface has no endpoint.
    if (asWarm)
        UsbImitation::Attach({0x1d50, 0x608e, 0x0001, {{0x86, 512}}});
    else
        UsbImitation::Attach({0x04b4, 0x6022, 0x0000, {}});
}

// Runs on the reEnumerating thread. Detach ends every URB not yet reaped with -ESHUTDOWN, control
// ones included; the pause leaves the driver time to reap the reset write first.
void Hantek6022Imitation::ReEnumerate()
{
    // The FX2 drops off the bus as its CPU leaves reset, and the firmware
    // connects it again under its own IDs.
    std::this_thread::sleep_for(30ms);
    Detach();
    Attach(true);
}

void Hantek6022Imitation::SetInput(int channel, Input volts)
{
    // BulkIn reads the inputs on umockdev's thread.
    const std::lock_guard hold(lock);
    inputs[channel - 1] = std::move(volts);
}

void Hantek6022Imitation::Unplug()
{
    // Joined first, so that a pending re-enumeration cannot attach the scope again after it is
    // unplugged.
    if (reEnumerating.joinable())
        reEnumerating.join();
    UsbImitation::Unplug();
}

void Hantek6022Imitation::PlugIn(Start start)
{
    if (reEnumerating.joinable())
        reEnumerating.join();
    // Detach returns at once when already unplugged, so this works from either state; Attach takes
    // the next address.
    Detach();
    Attach(start == Start::Warm);
}

std::size_t Hantek6022Imitation::FirmwareBytes() const
{
    const std::lock_guard hold(lock);
    return firmwareBytes;
}

bool Hantek6022Imitation::Warm() const
{
    const std::lock_guard hold(lock);
    return warm;
}

int Hantek6022Imitation::Count(double volts, double perDivision)
{
    // For example 0 V at 0.5 V/div gives round(2.5 * 255 / 5) = 128; 1.5 V gives 204; anything
    // beyond 5 divisions either way clamps to 0 or 255.
    const double count = std::round((volts + 5 * perDivision) * 255 / (10 * perDivision));
    return int(std::clamp(count, 0.0, 255.0));
}

bool Hantek6022Imitation::TakeBulk(std::uint8_t endpoint, int length)
{
    // Refusing makes the submission fail with EINVAL, as a cold scope has no endpoint.
    if (endpoint != 0x86 || !warm)
        return false;
    requests.push_back("bulk 86 " + std::to_string(length));
    return true;
}

bool Hantek6022Imitation::BulkInReady(std::uint8_t /*endpoint*/) const
{
    // Bulk reads stay pending until request 0xE3 starts sampling.
    return sampling;
}

// The setup packet is bmRequestType, bRequest, wValue and wLength, both little-endian; `data`
// follows its 8 bytes. Only host-to-device vendor requests with data are taken; anything else
// stalls.
bool Hantek6022Imitation::Control(const std::uint8_t* setup, std::uint8_t* data)
{
    const std::uint8_t type = setup[0];
    const std::uint8_t request = setup[1];
    const int value = setup[2] | setup[3] << 8;
    const int length = setup[6] | setup[7] << 8;
    char text[48];
    if (type != 0x40 || length < 1)
        return false;
    if (request == 0xa0) { // the FX2's loader, which runs without firmware too
        if (value == 0xe600 && length == 1) {
            std::snprintf(text, sizeof text, "A0 E600 %d", data[0]);
            requests.emplace_back(text);
            // The CPU leaves reset only on a write of 0 while it was held and after some firmware
            // came; a second 0 does nothing.
            const bool leavingReset = data[0] == 0 && !cpuRunning && firmwareBytes > 0;
            cpuRunning = data[0] == 0;
            if (leavingReset && !warm) {
                // Assigning to a joinable std::thread would call std::terminate.
                if (reEnumerating.joinable())
                    reEnumerating.join();
                reEnumerating = std::thread([this] { ReEnumerate(); });
            }
        } else {
            std::snprintf(text, sizeof text, "A0 %04X %d bytes", value, length);
            requests.emplace_back(text);
            firmwareBytes += std::size_t(length);
        }
        return true;
    }
    if (!warm)
        return false;
    // Logged before the value is checked, so refused values still show in Requests().
    std::snprintf(text, sizeof text, "%02X %d", request, data[0]);
    requests.emplace_back(text);
    switch (request) {
    case 0xe0:
    case 0xe1: {
        double perDivision = 0;
        switch (data[0]) {
        case 10:
            perDivision = 0.1;
            break;
        case 5:
            perDivision = 0.25;
            break;
        case 2:
            perDivision = 0.5;
            break;
        case 1:
            perDivision = 1;
            break;
        default:
            return false;
        }
        // 0xE0 and 0xE1 give the channel indices 0 and 1.
        voltsPerDivision[request - 0xe0] = perDivision;
        return true;
    }
    case 0xe2:
        if (data[0] == 50 || data[0] == 20 || data[0] == 10)
            sampleRate = data[0] * 1e4;
        else if (data[0] == 48 || data[0] == 30 || data[0] == 24 || data[0] == 16 || data[0] == 8 || data[0] == 4
            || data[0] == 1)
            sampleRate = data[0] * 1e6;
        else
            return false;
        return true;
    case 0xe3:
        // Starting or stopping both restart the time count.
        sampling = data[0] == 1;
        samplesSent = 0;
        return true;
    default:
        return false;
    }
}

int Hantek6022Imitation::BulkIn(std::uint8_t /*endpoint*/, std::uint8_t* buffer, int length)
{
    // Fills whole pairs; at 8 MHz the pair at k = 2 is sample 1, at 125 ns.
    for (int k = 0; k + 1 < length; k += 2) {
        const double seconds = double(samplesSent) / sampleRate;
        for (int channel = 0; channel < 2; ++channel) {
            const double volts = inputs[channel] ? inputs[channel](seconds) : 0.0;
            buffer[k + channel] = std::uint8_t(Count(volts, voltsPerDivision[channel]));
        }
        if (sampling)
            ++samplesSent;
    }
    return length;
}
