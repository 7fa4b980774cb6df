#pragma once

// Reads through the sigrok source into a record whose every slot starts as
// `untouched`, so that a test sees what a read wrote and what it left.
#include "SigrokDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

constexpr std::size_t recordSlots = 5001;
constexpr std::int32_t untouched = -7;

inline std::vector<std::int32_t> Read(SigrokDevice& device, int channel)
{
    std::vector<std::int32_t> record(recordSlots, untouched);
    device.Read(channel, record.data());
    return record;
}

// The message of the failure of a read; the record must stay as it was.
inline std::string ReadFailure(SigrokDevice& device, int channel)
{
    std::vector<std::int32_t> record(recordSlots, untouched);
    try {
        device.Read(channel, record.data());
    } catch (const std::runtime_error& failure) {
        EXPECT_EQ(std::count(record.begin(), record.end(), untouched), std::ptrdiff_t(recordSlots))
            << "a failed read wrote the record";
        return failure.what();
    }
    return "(no failure)";
}

// Reads every 50 ms until a read works, for at most `limit`: the record, or
// an empty one.
inline std::vector<std::int32_t> ReadWithin(
    SigrokDevice& device, int channel, std::chrono::steady_clock::duration limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        try {
            return Read(device, channel);
        } catch (const std::runtime_error&) {
            if (std::chrono::steady_clock::now() > end)
                return {};
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
}
