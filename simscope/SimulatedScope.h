#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

// A two-channel PC scope in "Run" mode: it completes a capture every 100 ms,
// and a read returns each channel's settings and a trace whose phase moves on
// with time. Time is passed in, so tests can step it.
class SimulatedScope {
public:
    using Clock = std::chrono::steady_clock;

    explicit SimulatedScope(Clock::time_point start);

    // Writes slots 0 to 5000 of the record at `record` for channel 1 or 2.
    void read(int channel, Clock::time_point now, std::int32_t* record);

    // True once a capture has completed since the last read (or the start).
    bool dataReady(Clock::time_point now) const;

private:
    std::int64_t completedCaptures(Clock::time_point now) const;

    Clock::time_point start;
    std::vector<std::int32_t> periods[2]; // one period of each waveform, in counts
    std::int64_t capturesAtLastRead = 0;
    std::uint32_t readCount = 0; // picks the noise of each read
};
