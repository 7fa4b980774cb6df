#include "SimulatedScope.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace {

using namespace std::chrono_literals;

constexpr auto captureInterval = 100ms;   // one capture completes every 100 ms
constexpr int sampleSlots = 4998;         // slots 3 to 5000
constexpr std::int32_t converterMax = 255; // an 8-bit converter counts 0 to 255
constexpr int noiseCounts = 2;            // noise of up to ±2 counts per sample
constexpr std::uint32_t noiseSeed = 20261215; // fixed, so captures are reproducible

enum class Shape { Sine, Square };

struct Channel {
    std::int32_t sampleRate; // Hz
    std::int32_t fullScale;  // mV
    std::int32_t gndLevel;   // counts
    Shape shape;
    double frequency;        // Hz
    double amplitude;        // counts, peak
};

// Channel 1: a 1 kHz sine, 100 samples per period.
constexpr Channel channel1{100'000, 5'000, 128, Shape::Sine, 1'000.0, 80.0};
// Channel 2: a 250 Hz square wave, 200 samples per period.
constexpr Channel channel2{50'000, 2'000, 120, Shape::Square, 250.0, 50.0};

double level(Shape shape, double cycles)
{
    const double phase = cycles - std::floor(cycles);
    if (shape == Shape::Sine)
        return std::sin(2.0 * std::numbers::pi * phase);
    return phase < 0.5 ? 1.0 : -1.0;
}

} // namespace

SimulatedScope::SimulatedScope(Clock::time_point start)
    : start(start)
{
}

std::int64_t SimulatedScope::completedCaptures(Clock::time_point now) const
{
    return (now - start) / captureInterval;
}

bool SimulatedScope::dataReady(Clock::time_point now) const
{
    return completedCaptures(now) > capturesAtLastRead;
}

void SimulatedScope::read(int channel, Clock::time_point now, std::int32_t* record)
{
    const Channel& settings = channel == 1 ? channel1 : channel2;
    record[0] = settings.sampleRate;
    record[1] = settings.fullScale;
    record[2] = settings.gndLevel;

    const double startSeconds = std::chrono::duration<double>(now - start).count();
    std::minstd_rand noise(noiseSeed + readCount++);
    for (int k = 0; k < sampleSlots; ++k) {
        const double cycles = settings.frequency * (startSeconds + k / double(settings.sampleRate));
        const auto signal = static_cast<std::int32_t>(std::lround(settings.amplitude * level(settings.shape, cycles)));
        const auto jitter = static_cast<std::int32_t>(noise() % (2 * noiseCounts + 1)) - noiseCounts;
        record[3 + k] = std::clamp(settings.gndLevel + signal + jitter, 0, converterMax);
    }
    capturesAtLastRead = completedCaptures(now);
}
