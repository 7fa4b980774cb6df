#pragma once

// Volts to the record's counts: where a driver's window of 255 counts lies,
// and the record written from a capture. Pure functions, no libsigrok.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

// One channel's capture in volts, with the window of volts that the counts
// 0 to 255 cover.
struct VoltCapture {
    std::uint64_t sampleRate = 0; // Hz; 0 when the device does not tell it
    double span = 0;              // volts from count 0 to count 255
    double bottom = 0;            // the volts of count 0
    std::span<const float> volts; // the samples
};

// Where the window of counts lies for a device.
enum class Centring {
    OffsetAdded,              // centred on the offset, which the device adds to its signal (the demo device)
    Zero,                     // centred on 0 V, where the driver centres its converter's bytes
    ZeroAtCount128,           // 0 V at count 128, where the driver puts it (count 0 of its 256)
    CaptureMiddle,            // centred on the middle of the capture's lowest and highest sample
    CaptureMiddleOnADivision, // the same, moved to the nearest whole division, there at count 128
};

// A scope driver's vertical scale, read from the driver's source: how many
// volts-per-division steps the counts 0 to 255 cover, and where they lie.
struct DriverScale {
    std::string_view driver;
    double divisions;
    Centring centring;
};

// The driver's scale, or null for a driver that is not in the table.
const DriverScale* ScaleOfDriver(std::string_view driver);

// The window of a channel's last read, kept for its next.
struct KeptWindow {
    double span = 0;
    double voltsPerDivision = 0;
    double bottom = 0;
};

// The volts of count 0 for a window of `span` volts, placed by `centring`.
// Where the capture places it (CaptureMiddle, CaptureMiddleOnADivision), the
// window of the channel's last read stays, so that the ground level stays
// put from read to read: at the same span and volts per division it is kept
// while every sample fits within counts 1 to 254. Only a sample that would
// clip (count 0 or 255) moves the window, onto the capture's middle again; so
// a trace must drift about half the free room before the window follows it.
double WindowBottom(Centring centring, double span, double voltsPerDivision, double offset,
    std::span<const float> volts, const std::optional<KeptWindow>& last = std::nullopt);

// The count of an 8-bit converter for `volts`, 0 to 255, when its counts
// cover `span` volts from `bottom` up.
std::int32_t VoltsToCounts(double volts, double bottom, double span);

// The record's first three slots for the capture, as the simulated scope
// gives its own: the sample rate (Hz), the span (mV) and the count of 0 V.
// Throws std::range_error naming the one that a slot cannot hold ("a sample
// rate of 1e+14 Hz, which ..."), or that is not a number.
std::array<std::int32_t, 3> RecordHeader(const VoltCapture& capture);

// Writes the capture: its RecordHeader, and one slot a sample from slot 3 on,
// at most SampleSlots (CaptureSlots.h). Slots beyond keep what they held.
// Throws as RecordHeader does, before it writes anything.
void WriteCapture(const VoltCapture& capture, std::int32_t* record);
