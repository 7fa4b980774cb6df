#include "CountMapping.h"

#include "CaptureSlots.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double converterMax = 255; // an 8-bit converter counts 0 to 255

// Rounded to the nearest integer, limited to what a slot holds.
std::int32_t ToSlot(double value)
{
    constexpr double slotMax = std::numeric_limits<std::int32_t>::max();
    constexpr double slotMin = std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(std::clamp(std::round(value), slotMin, slotMax));
}

} // namespace

std::int32_t VoltsToCounts(double volts, double bottom, double span)
{
    const double counts = (volts - bottom) / span * converterMax;
    // Written so that a NaN, which fails every comparison, gives 0.
    if (!(counts > 0))
        return 0;
    return static_cast<std::int32_t>(std::round(std::min(counts, converterMax)));
}

void WriteCapture(const VoltCapture& capture, std::int32_t* record)
{
    // The span's lower end: minus half the span, moved by the offset.
    const double bottom = capture.offset - capture.span / 2;
    record[0] = ToSlot(double(capture.sampleRate));
    record[1] = ToSlot(capture.span * 1000);
    // Where 0 V lies on the counts' scale, even beyond 0 to 255.
    record[2] = ToSlot((0 - bottom) / capture.span * converterMax);
    const std::size_t count = std::min(capture.volts.size(), SampleSlots);
    for (std::size_t k = 0; k < count; ++k)
        record[3 + k] = VoltsToCounts(capture.volts[k], bottom, capture.span);
}
