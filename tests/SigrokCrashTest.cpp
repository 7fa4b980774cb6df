// A driver that crashes costs one read, not the program: the sigrok source
// with the tests' build of its helper beside it, which aborts a read while
// the file that QUORVAL_SIGROK_CRASH_CUE names exists.
#include "Ds1000zInstrument.h"
#include "SigrokReads.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// The cue, which a helper reads from its environment as it starts.
std::string Cue()
{
    static const std::string cue = [] {
        std::string path = testing::TempDir() + "quorval-sigrok-crash-cue";
        setenv("QUORVAL_SIGROK_CRASH_CUE", path.c_str(), 1);
        return path;
    }();
    return cue;
}

// The next read aborts its helper.
void CrashAtTheNextRead()
{
    std::ofstream(Cue()) << "crash\n";
}

// What a read of the device of that name says when its helper aborts.
std::string CrashMessage(const std::string& name)
{
    return "QUORVAL_DEVICE=" + name + ": libsigrok's " + name.substr(0, name.find(':')) + " driver ended with SIGABRT.";
}

TEST(SigrokCrashTest, AHelperThatAbortsFailsThatReadAndTheNextReadWorks)
{
    Cue();
    Ds1000zInstrument instrument;
    instrument.SetChannel(1, {true, 1, 0, [](int k) { return k % 100 < 50 ? 0.0 : 2.0; }});
    for (const std::string& name : {std::string("demo"), instrument.DeviceName()}) {
        SigrokDevice device(name);
        const std::vector<std::int32_t> before = Read(device, 1);
        CrashAtTheNextRead();
        EXPECT_EQ(ReadFailure(device, 1), CrashMessage(name));
        EXPECT_EQ(Read(device, 1)[1], before[1]) << name;
    }
}

// A program that ignores SIGCHLD has its children reaped by the kernel: the
// crash still costs one read, though how the helper ended is unknown, and the
// program's disposition stays as it set it.
TEST(SigrokCrashTest, AProgramThatIgnoresSigchldGetsTheCrashToo)
{
    Cue();
    struct sigaction ignoring { };
    ignoring.sa_handler = SIG_IGN;
    struct sigaction before { };
    sigaction(SIGCHLD, &ignoring, &before);
    {
        SigrokDevice device("demo");
        Read(device, 1);
        CrashAtTheNextRead();
        EXPECT_EQ(ReadFailure(device, 1), "QUORVAL_DEVICE=demo: libsigrok's demo driver ended.");
        EXPECT_EQ(Read(device, 1)[1], 20'000);
    }
    struct sigaction now { };
    sigaction(SIGCHLD, &before, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
}

} // namespace
