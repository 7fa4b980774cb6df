#pragma once

// Checks that both imitated USB scopes' tests make alike, through the sigrok
// source.
#include "SigrokReads.h"
#include "UsbImitation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

// A scope that goes silent as a capture starts and is unplugged 300 ms into
// it: the read fails with `disconnected` as soon as libusb finds it gone, not
// at the bound.
inline void ExpectAnUnplugDuringACaptureToFailAtOnce(
    UsbImitation& scope, SigrokDevice& device, const std::string& disconnected)
{
    using Clock = std::chrono::steady_clock;
    ASSERT_TRUE(device.DataReady());
    scope.Silence(); // the capture waits for the scope
    std::thread unplugging([&scope] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        scope.Unplug();
    });
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(ReadFailure(device, 1).substr(0, disconnected.size()), disconnected);
    const double waited = std::chrono::duration<double>(Clock::now() - start).count();
    unplugging.join();
    EXPECT_GE(waited, 0.3);
    EXPECT_LT(waited, 1.3);
}
