// The three exports of the stand-in link library. They have the same names,
// arguments and calling convention as the real library's, so the program
// cannot tell the two apart. They read the simulated scope, or on Linux the
// device that QUORVAL_DEVICE names.
#include "ChosenDevice.h"
#include "QuorvalImports.h"
#include "SimulatedScope.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace {
// The scope starts running when the library is loaded.
SimulatedScope scope(SimulatedScope::Clock::now());

// A failure leaves an export as a C++ exception, which the program shows in
// its error box. A C client cannot catch one, and without a handler the C++
// runtime would end it with "terminate called after throwing ...". So while
// an export runs, a failure that nothing above it catches ends the process
// here instead: its message on stderr and exit status 1. The runtime looks
// for a handler before it unwinds anything, so a caller that has one gets
// the exception as it is, and the previous handler back as it unwinds.
const char* messageOf(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& thrown) {
        return thrown.what();
    } catch (...) {
        return "an unknown failure";
    }
}

[[noreturn]] void endWithTheMessage()
{
    const std::exception_ptr failure = std::current_exception();
    std::fflush(nullptr); // what the client printed before comes first
    std::fprintf(stderr, "Quorval: %s\n", failure ? messageOf(failure) : "ended");
    std::_Exit(EXIT_FAILURE);
}

class UncaughtFailureEndsTheProcess {
public:
    UncaughtFailureEndsTheProcess()
        : previous(std::set_terminate(endWithTheMessage))
    {
    }
    UncaughtFailureEndsTheProcess(const UncaughtFailureEndsTheProcess&) = delete;
    UncaughtFailureEndsTheProcess& operator=(const UncaughtFailureEndsTheProcess&) = delete;
    ~UncaughtFailureEndsTheProcess() { std::set_terminate(previous); }

private:
    std::terminate_handler previous;
};

} // namespace

std::uint8_t QUORVAL_CALL DataReady()
{
    const UncaughtFailureEndsTheProcess forCClients;
    if (CaptureSource* device = ChosenDevice())
        return device->DataReady() ? 1 : 0;
    return scope.dataReady(SimulatedScope::Clock::now()) ? 1 : 0;
}

void QUORVAL_CALL ReadCh1(std::int32_t* record)
{
    const UncaughtFailureEndsTheProcess forCClients;
    if (CaptureSource* device = ChosenDevice())
        return device->Read(1, record);
    scope.read(1, SimulatedScope::Clock::now(), record);
}

void QUORVAL_CALL ReadCh2(std::int32_t* record)
{
    const UncaughtFailureEndsTheProcess forCClients;
    if (CaptureSource* device = ChosenDevice())
        return device->Read(2, record);
    scope.read(2, SimulatedScope::Clock::now(), record);
}
