#pragma once

// Checks that every imitated LAN scope's tests make alike, through the sigrok
// source: a connection dropped or left silent at a given command. Each test
// then reads again and checks that read against its own scope.
#include "ScpiInstrument.h"
#include "SigrokReads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

// The scope closes the connection when `command` arrives: the read fails at
// once (within 1.5 s), saying that the device closed it.
inline void ExpectADropToFailAtOnce(ScpiInstrument& scope, SigrokDevice& device, const std::string& command)
{
    using Clock = std::chrono::steady_clock;
    scope.CloseAt(command);
    const Clock::time_point start = Clock::now();
    const std::string failure = ReadFailure(device, 1);
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 1.5) << command;
    EXPECT_EQ(failure.rfind("QUORVAL_DEVICE=" + scope.DeviceName() + ": the device closed the connection", 0), 0u)
        << command << ": " << failure;
    scope.ClearFaults();
}

// The scope takes `command` and never answers: the read of `device`, made
// with a bound of `bound`, fails at the bound (and less than 0.5 s after it),
// saying that the device did not answer. The held reply is then let go to a
// connection that nobody reads any more.
inline void ExpectASilenceToFailAtTheBound(
    ScpiInstrument& scope, SigrokDevice& device, const std::string& command, std::chrono::milliseconds bound)
{
    using Clock = std::chrono::steady_clock;
    scope.SilenceAt(command);
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(ReadFailure(device, 1),
        "QUORVAL_DEVICE=" + scope.DeviceName() + ": the device did not answer within " + std::to_string(bound.count())
            + " ms.")
        << command;
    const double waited = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_GE(waited, bound.count() / 1000.0) << command;
    EXPECT_LT(waited, bound.count() / 1000.0 + 0.5) << command;
    scope.ClearFaults();
}
