#include "SimulatedScope.h"

#include "CaptureSlots.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

using namespace std::chrono_literals;

constexpr auto captureInterval = 100ms;       // one capture completes every 100 ms
constexpr std::int32_t converterMax = 255;    // an 8-bit converter counts 0 to 255
constexpr int noiseCounts = 2;                // noise of up to ±2 counts per sample
constexpr std::uint32_t noiseSeed = 20261215; // fixed, so captures are reproducible

enum class Shape { Sine, Square };

struct Channel {
    std::int32_t sampleRate; // Hz
    std::int32_t fullScale;  // mV
    std::int32_t gndLevel;   // counts
    Shape shape;
    int samplesPerPeriod; // the frequency is sampleRate / samplesPerPeriod
    double amplitude;     // counts, peak
};

// Channel 1: a 1 kHz sine.
constexpr Channel channel1{100'000, 5'000, 128, Shape::Sine, 100, 80.0};
// Channel 2: a 250 Hz square wave.
constexpr Channel channel2{50'000, 2'000, 120, Shape::Square, 200, 50.0};

// Noise from xorshift32: cheap enough for every sample of a read, and seeded,
// so that a capture can be reproduced.
class Noise {
public:
    explicit Noise(std::uint32_t seed)
        : state(seed | 1u)
    {
    }

    // -noiseCounts to +noiseCounts.
    std::int32_t next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<std::int32_t>(state % (2 * noiseCounts + 1)) - noiseCounts;
    }

private:
    std::uint32_t state;
};

// One period of the channel's waveform, computed once: a read then only
// looks samples up.
std::vector<std::int32_t> onePeriod(const Channel& channel)
{
    std::vector<std::int32_t> period(std::size_t(channel.samplesPerPeriod));
    for (std::size_t k = 0; k < period.size(); ++k) {
        const double phase = double(k) / double(period.size());
        const double level
            = channel.shape == Shape::Sine ? std::sin(2.0 * std::numbers::pi * phase) : (phase < 0.5 ? 1.0 : -1.0);
        period[k] = channel.gndLevel + static_cast<std::int32_t>(std::lround(channel.amplitude * level));
    }
    return period;
}

} // namespace

SimulatedScope::SimulatedScope(Clock::time_point start)
    : start(start)
    , periods{onePeriod(channel1), onePeriod(channel2)}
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
    const std::vector<std::int32_t>& period = periods[channel == 1 ? 0 : 1];
    record[0] = settings.sampleRate;
    record[1] = settings.fullScale;
    record[2] = settings.gndLevel;

    // The trace starts where the waveform stands now, to the nearest sample.
    const double elapsedSamples = std::chrono::duration<double>(now - start).count() * settings.sampleRate;
    auto index = static_cast<std::size_t>(std::fmod(std::round(elapsedSamples), double(period.size())));
    // The golden-ratio step spreads the seeds: close seeds start alike.
    Noise noise(noiseSeed + 0x9E3779B9u * readCount++);
    for (std::size_t k = 0; k < SampleSlots; ++k) {
        record[SettingSlots + k] = std::clamp(period[index] + noise.next(), 0, converterMax);
        if (++index == period.size())
            index = 0;
    }
    capturesAtLastRead = completedCaptures(now);
}
