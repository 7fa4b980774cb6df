#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <type_traits>

namespace ScopeLink {

// A processor fault raised inside the link library during a call, turned
// into an ordinary exception once control is back in our code. A closed C
// library fails this way (a null or stale pointer when the scope software is
// not running, say), never with a C++ exception.
class LibraryFault : public std::exception {
public:
    explicit LibraryFault(std::string message);
    const char* what() const noexcept override;

private:
    std::string message;
};

// Runs call() and returns what it returns. A synchronous fault raised while
// it runs (an access violation, a division by zero, an illegal instruction,
// a bus error or a stack overflow) ends the call and is thrown as
// LibraryFault; a C++ exception passes out as it is. A fault need not run
// the destructors of call()'s own objects, so call() should be nothing but
// the library call. On Windows the frame handlers that the library
// registered run before the throw, as they would for an except block. The
// caller's floating-point control (x87 control word, MXCSR) is the same
// after the call as before it, however it ended; an x87 exception that the
// call returns with pending, unmasked, is a fault of the call. Safe on any
// thread, and nested: a fault ends the innermost guarded call. A fault
// anywhere else takes the course it would take without the guard.
//   CallGuarded([] { ::ReadCh1(&record.SampleRate); });
template <typename Call> std::invoke_result_t<const Call&> CallGuarded(const Call& call);

// What the platform tells of a fault, in the terms of both platforms.
struct FaultReport {
    enum class Kind {
        AccessViolation,
        BusError,
        DivisionByZero,
        IntegerOverflow,
        FloatingPointError,
        // The SSE unit's exceptions with their masks cleared, as 32-bit
        // Windows reports them (multiple faults, multiple traps).
        SseFloatingPointFault,
        SseFloatingPointTrap,
        IllegalInstruction,
        StackOverflow,
    };
    enum class Access { Unknown, Read, Write, Execute };

    Kind kind = Kind::AccessViolation;
    std::uintptr_t instruction = 0; // where the fault was raised
    std::string module;             // file name of the module holding it, if known
    Access access = Access::Unknown;
    std::uintptr_t address = 0; // the address accessed, for access violations and bus errors
};

// "Access violation in the scope link library at address 0x7f3a1c2b4d10 in
// module libQuorval.so: write of address 0x0", and the like for each kind.
std::string DescribeFault(const FaultReport& fault);

// The platform's part of CallGuarded: runs run(callable) under the guard.
void RunGuarded(void (*run)(const void*), const void* callable);

template <typename Call> std::invoke_result_t<const Call&> CallGuarded(const Call& call)
{
    using Result = std::invoke_result_t<const Call&>;
    if constexpr (std::is_void_v<Result>) {
        RunGuarded([](const void* callable) { (*static_cast<const Call*>(callable))(); }, &call);
    } else {
        Result result{};
        const auto keepResult = [&call, &result] { result = call(); };
        RunGuarded([](const void* keep) { (*static_cast<decltype(keepResult)*>(keep))(); }, &keepResult);
        return result;
    }
}

} // namespace ScopeLink
