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
// runtime would end it with "terminate called after throwing ...". So a
// failure of the library that nothing above the export catches ends the
// process here instead: its message on stderr and exit status 1.
//
// The terminate handler that does it is installed once, as the library is
// loaded, and tells the library's failures from the program's own: each
// export catches what leaves it and throws it on, marked as the library's
// for as long as the runtime looks for a handler above. The runtime calls
// terminate before it unwinds anything when it finds none, with the mark
// still set; a caller that has one gets the exception as it is, and the
// mark is taken off as the unwind leaves the export. Nothing else changes
// per call, so a fault that abandons an export leaves nothing behind.
thread_local bool libraryFailureLeaving = false;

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

std::terminate_handler previousTerminate = nullptr;

[[noreturn]] void endWithTheMessage()
{
    if (!libraryFailureLeaving) {
        if (previousTerminate != nullptr)
            previousTerminate();
        std::abort();
    }
    const std::exception_ptr failure = std::current_exception();
    std::fflush(nullptr); // what the client printed before comes first
    std::fprintf(stderr, "Quorval: %s\n", failure ? messageOf(failure) : "ended");
    std::_Exit(EXIT_FAILURE);
}

// Installed while the library is loaded.
class UncaughtFailureEndsTheProcess {
public:
    UncaughtFailureEndsTheProcess() { previousTerminate = std::set_terminate(endWithTheMessage); }
    UncaughtFailureEndsTheProcess(const UncaughtFailureEndsTheProcess&) = delete;
    UncaughtFailureEndsTheProcess& operator=(const UncaughtFailureEndsTheProcess&) = delete;
    ~UncaughtFailureEndsTheProcess()
    {
        if (std::get_terminate() == endWithTheMessage)
            std::set_terminate(previousTerminate);
    }
};
const UncaughtFailureEndsTheProcess forCClients;

// The mark, for as long as the failure is on its way out of the export.
class MarkedAsTheLibrarys {
public:
    MarkedAsTheLibrarys() { libraryFailureLeaving = true; }
    MarkedAsTheLibrarys(const MarkedAsTheLibrarys&) = delete;
    MarkedAsTheLibrarys& operator=(const MarkedAsTheLibrarys&) = delete;
    ~MarkedAsTheLibrarys() { libraryFailureLeaving = false; }
};

// Runs an export's work; what it throws leaves marked.
template <typename Work> auto exported(const Work& work)
{
    try {
        return work();
    } catch (...) {
        const MarkedAsTheLibrarys mark;
        throw;
    }
}

} // namespace

std::uint8_t QUORVAL_CALL DataReady()
{
    return exported([]() -> std::uint8_t {
        if (CaptureSource* device = ChosenDevice())
            return device->DataReady() ? 1 : 0;
        return scope.dataReady(SimulatedScope::Clock::now()) ? 1 : 0;
    });
}

void QUORVAL_CALL ReadCh1(std::int32_t* record)
{
    exported([record] {
        if (CaptureSource* device = ChosenDevice())
            return device->Read(1, record);
        scope.read(1, SimulatedScope::Clock::now(), record);
    });
}

void QUORVAL_CALL ReadCh2(std::int32_t* record)
{
    exported([record] {
        if (CaptureSource* device = ChosenDevice())
            return device->Read(2, record);
        scope.read(2, SimulatedScope::Clock::now(), record);
    });
}
