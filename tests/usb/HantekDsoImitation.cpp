#include "HantekDsoImitation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The relays as the driver sends them for 1 V/div and up, DC, its own trigger:
// a byte inverted switches its relay.
constexpr std::uint8_t plainRelays[17] = {0x00, 0x04, 0x08, 0x02, 0x20, 0x40, 0x10, 0x01};

std::string Hex(const std::uint8_t* bytes, int length)
{
    std::string text;
    for (int k = 0; k < length; ++k) {
        char digits[4];
        std::snprintf(digits, sizeof digits, k ? " %02X" : "%02X", bytes[k]);
        text += digits;
    }
    return text;
}

} // namespace

HantekDsoImitation::HantekDsoImitation()
{
    Attach();
}

HantekDsoImitation::~HantekDsoImitation()
{
    Leave();
}

void HantekDsoImitation::Attach()
{
    {
        const std::lock_guard hold(lock);
        commandBegun = false;
        std::memcpy(relays, plainRelays, sizeof relays);
        gainBits[0] = gainBits[1] = 0;
        offsetLevels[0] = offsetLevels[1] = 0;
        channels = 2;
        sampleRate = 12.5e6;
        capturing = false;
        stateAsked = false;
        frameBytesSent = -1;
    }
    // The driver takes the first endpoint for its commands and the second
    // for the scope's bytes.
    UsbImitation::Attach({0x04b5, 0x2090, 0x0000, {{0x02, 512}, {0x86, 512}}});
}

void HantekDsoImitation::SetInput(int channel, Input volts)
{
    const std::lock_guard hold(lock);
    inputs[channel - 1] = std::move(volts);
}

void HantekDsoImitation::PlugIn()
{
    Detach();
    Attach();
}

double HantekDsoImitation::VoltsPerDivision(int channel) const
{
    const std::lock_guard hold(lock);
    const int index = VdivIndex(channel - 1);
    static constexpr double steps[3] = {1, 2, 5};
    return steps[index % 3] * std::pow(10.0, index / 3 - 2);
}

double HantekDsoImitation::SampleRate() const
{
    const std::lock_guard hold(lock);
    return sampleRate;
}

bool HantekDsoImitation::ChannelOn(int channel) const
{
    const std::lock_guard hold(lock);
    return channels == 2 || channels == channel - 1;
}

int HantekDsoImitation::LowLevel(int channel, int vdivIndex)
{
    // Apart for each channel and V/div, so that a level of another is seen.
    return 0x100 + 0x10 * vdivIndex + 0x08 * channel;
}

int HantekDsoImitation::HighLevel(int channel, int vdivIndex)
{
    return LowLevel(channel, vdivIndex) + 0x200;
}

int HantekDsoImitation::VdivIndex(int channel) const
{
    // CH1's relays are bytes 1 and 2, CH2's 4 and 5: the first switched
    // below 1 V/div, the second below 100 mV/div too.
    const int below1V = relays[1 + 3 * channel] != plainRelays[1 + 3 * channel];
    const int below100mV = relays[2 + 3 * channel] != plainRelays[2 + 3 * channel];
    return 3 * (2 - below1V - below100mV) + std::min(gainBits[channel], 2);
}

std::uint8_t HantekDsoImitation::Byte(int channel, double seconds) const
{
    const int index = VdivIndex(channel);
    const double low = LowLevel(channel, index);
    const double zero = (offsetLevels[channel] - low) / (HighLevel(channel, index) - low) * 255;
    static constexpr double steps[3] = {1, 2, 5};
    const double span = 8 * steps[index % 3] * std::pow(10.0, index / 3 - 2);
    const double volts = inputs[channel] ? inputs[channel](seconds) : 0.0;
    return std::uint8_t(std::clamp(std::round(zero + volts / span * 255), 0.0, 255.0));
}

bool HantekDsoImitation::Control(const std::uint8_t* setup, std::uint8_t* data)
{
    const std::uint8_t type = setup[0];
    const std::uint8_t request = setup[1];
    const int value = setup[2] | setup[3] << 8;
    const int length = setup[6] | setup[7] << 8;
    if (type == 0xc0 && request == 0xa2 && value == 0x08 && length == 72) {
        requests.emplace_back("A2");
        // Big-endian 16-bit levels: [channel][V/div index][byte 0, byte 255].
        for (std::size_t channel = 0; channel < 2; ++channel)
            for (std::size_t index = 0; index < 9; ++index) {
                std::uint8_t* entry = data + 4 * (9 * channel + index);
                const int levels[2] = {LowLevel(int(channel), int(index)), HighLevel(int(channel), int(index))};
                for (std::size_t k = 0; k < 2; ++k) {
                    entry[2 * k] = std::uint8_t(levels[k] >> 8);
                    entry[2 * k + 1] = std::uint8_t(levels[k] & 0xff);
                }
            }
        return true;
    }
    if (type != 0x40)
        return false;
    if (request == 0xb3 && length == 10) {
        commandBegun = true;
        return true;
    }
    if (request == 0xb5 && length == 17) {
        requests.push_back("B5 " + Hex(data, length));
        std::memcpy(relays, data, sizeof relays);
        return true;
    }
    if (request == 0xb4 && length == 17) {
        requests.push_back("B4 " + Hex(data, length));
        // Each level is 13 bits, big-endian, the top byte marked with 0x20.
        for (std::size_t channel = 0; channel < 2; ++channel)
            offsetLevels[channel] = (data[2 * channel] & 0x1f) << 8 | data[2 * channel + 1];
        return true;
    }
    return false;
}

bool HantekDsoImitation::TakeBulk(std::uint8_t endpoint, int /*length*/)
{
    return endpoint == 0x02 || endpoint == 0x86;
}

bool HantekDsoImitation::BulkOut(std::uint8_t /*endpoint*/, const std::uint8_t* data, int length)
{
    // A command that no 0xB3 announced is not taken.
    if (!commandBegun || length < 2)
        return false;
    commandBegun = false;
    requests.push_back(Hex(data, length));
    switch (data[0]) {
    case 0x01: { // trigger and time base
        if (length < 6 || (data[2] >> 2 & 3) != 1)
            return false; // only the 10240-sample frame
        channels = data[3] & 3;
        const int slow = data[4] | data[5] << 8;
        if (slow != 0)
            sampleRate = 25e6 / ((~slow & 0xffff) + 2);
        else
            sampleRate = 100e6 / (1 << std::min(data[2] >> 5, 2));
        return true;
    }
    case 0x00: // filters
    case 0x04: // enable the trigger
        return true;
    case 0x07: // gains
        gainBits[0] = data[2] & 3;
        gainBits[1] = data[2] >> 2 & 3;
        return true;
    case 0x03: // start a capture: the frame fills in its time
        capturing = true;
        frameFull = Clock::now()
            + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(frameSamples / sampleRate));
        frameBytesSent = -1;
        return true;
    case 0x06:
        stateAsked = true;
        return true;
    case 0x05:
        if (!capturing || Clock::now() < frameFull)
            return false;
        frameBytesSent = 0;
        return true;
    default:
        return false;
    }
}

bool HantekDsoImitation::BulkInReady(std::uint8_t /*endpoint*/) const
{
    return stateAsked || (frameBytesSent >= 0 && frameBytesSent < 2 * frameSamples);
}

int HantekDsoImitation::BulkIn(std::uint8_t /*endpoint*/, std::uint8_t* buffer, int length)
{
    if (stateAsked) {
        stateAsked = false;
        std::memset(buffer, 0, std::size_t(length));
        buffer[0] = !capturing ? 0 : Clock::now() < frameFull ? 1 : 2;
        return length;
    }
    const int bytes = std::min(length, 2 * frameSamples - frameBytesSent) & ~1;
    for (int k = 0; k < bytes; k += 2) {
        const int sample = (frameBytesSent + k) / 2;
        const double seconds = sample / sampleRate;
        // A channel switched off gives the bytes of the one that is on.
        buffer[k] = Byte(channels == 0 ? 0 : 1, seconds);
        buffer[k + 1] = Byte(channels == 1 ? 1 : 0, seconds);
    }
    frameBytesSent += bytes;
    return bytes;
}
