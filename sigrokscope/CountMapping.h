#pragma once

#include <cstdint>
#include <span>

// One channel's capture in volts, with what the device tells of its range.
struct VoltCapture {
    std::uint64_t sampleRate = 0; // Hz; 0 when the device does not tell it
    double span = 0;              // volts that the converter's 256 counts cover
    double offset = 0;            // volts by which the channel's offset moves the span
    std::span<const float> volts; // the samples
};

// The count of an 8-bit converter for `volts`, 0 to 255, when its counts
// cover `span` volts from `bottom` up.
std::int32_t VoltsToCounts(double volts, double bottom, double span);

// Writes the capture as the simulated scope gives its own: slot 0 the sample
// rate (Hz), slot 1 the span (mV), slot 2 the count of 0 V, and one slot a
// sample from slot 3 on, at most SampleSlots (CaptureSlots.h). Slots beyond keep what they held.
void WriteCapture(const VoltCapture& capture, std::int32_t* record);
