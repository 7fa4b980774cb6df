// The fault guard on its own, with faults raised inside the test double:
// nested calls with the inner and then the outer faulting; a second thread
// faulting in each way while the first is inside a call (the thread started
// and joined outside that call, which, as the guard asks, owns nothing that
// needs destroying); death tests that after guarded calls of every outcome a
// null write in our own code still ends the process with SIGSEGV (under
// AddressSanitizer: its report), that a handler in place before the guard
// still gets such a fault, and that a signal sent with kill during a call goes
// to that handler and is not taken for a fault. On x86, the caller's
// floating-point control (an x87 control word and an MXCSR other than the
// defaults) is back after a call that changed both and then faulted in each
// way, returned or threw; the guard before it kept them left the library's
// after a return and the kernel's defaults after a fault.
#include "FaultGuard.h"
#include "FaultCases.h"
#include "ScopeDouble.h"

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <ostream>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using ScopeLink::CallGuarded;
using ScopeLink::LibraryFault;

const std::string doubleModule = "libQuorvalDouble\\.so";

// The message of the fault that `call` raised, or what went otherwise.
template <typename Call> std::string faultOf(const Call& call)
{
    try {
        CallGuarded(call);
    } catch (const LibraryFault& fault) {
        return fault.what();
    }
    return "no fault";
}

TEST(FaultGuard, ReturnsWhatTheCallReturnsAndPassesItsExceptionsOut)
{
    EXPECT_EQ(CallGuarded([] { return 42; }), 42);
    EXPECT_THROW(CallGuarded([] { throw std::runtime_error("the library's own"); }), std::runtime_error);
}

// An inner call's fault is the inner call's; once it is over, a fault is the
// outer call's, whether the inner call faulted or not.
TEST(FaultGuard, NestedCallsEachGetTheirOwnFault)
{
    for (const FaultCase& inner : faultCases)
        for (const FaultCase& outer : faultCases) {
            SCOPED_TRACE(std::string("inner ") + inner.name + ", outer " + outer.name);
            std::string innerMessage;
            const std::string outerMessage = faultOf([&] {
                innerMessage = faultOf([&] { ScopeDouble::RaiseFault(inner.fault); });
                ScopeDouble::RaiseFault(outer.fault);
            });
            EXPECT_TRUE(std::regex_match(innerMessage, messageOf(inner, doubleModule))) << innerMessage;
            EXPECT_TRUE(std::regex_match(outerMessage, messageOf(outer, doubleModule))) << outerMessage;
        }
    const std::string outerMessage = faultOf([] {
        CallGuarded([] {});
        ScopeDouble::RaiseFault(ScopeDouble::Fault::NullWrite);
    });
    EXPECT_TRUE(std::regex_match(outerMessage, messageOf(faultCases[0], doubleModule))) << outerMessage;
}

// Each thread has its own calls, and its own stack to handle an overflow on.
// The second thread is started and joined outside the first thread's call:
// a fault ends a call without unwinding it, so the call owns nothing that
// needs destroying, as the guard asks of every call.
TEST(FaultGuard, ASecondThreadFaultsWhileTheFirstIsInsideACall)
{
    std::atomic<bool> firstInside = false;
    std::atomic<bool> secondDone = false;
    std::vector<std::string> secondMessages;
    std::thread second([&] {
        firstInside.wait(false);
        std::transform(std::begin(faultCases), std::end(faultCases), std::back_inserter(secondMessages),
            [](const FaultCase& fault) { return faultOf([&] { ScopeDouble::RaiseFault(fault.fault); }); });
        secondDone = true;
        secondDone.notify_one();
    });
    const std::string firstMessage = faultOf([&] {
        firstInside = true;
        firstInside.notify_one();
        secondDone.wait(false);
        ScopeDouble::RaiseFault(ScopeDouble::Fault::DivisionByZero);
    });
    second.join();
    ASSERT_EQ(secondMessages.size(), std::size(faultCases));
    for (std::size_t i = 0; i < secondMessages.size(); ++i)
        EXPECT_TRUE(std::regex_match(secondMessages[i], messageOf(faultCases[i], doubleModule))) << secondMessages[i];
    EXPECT_TRUE(std::regex_match(firstMessage, messageOf(faultCases[1], doubleModule))) << firstMessage;
}

#if defined(__x86_64__) || defined(__i386__)
struct FloatingPointControl {
    std::uint16_t x87;
    std::uint32_t sse;
    bool operator==(const FloatingPointControl&) const = default;
};

FloatingPointControl currentControl()
{
    FloatingPointControl control{};
    asm volatile("fnstcw %0\n\tstmxcsr %1" : "=m"(control.x87), "=m"(control.sse));
    return control;
}

void setControl(const FloatingPointControl& control)
{
    asm volatile("fldcw %0\n\tldmxcsr %1" : : "m"(control.x87), "m"(control.sse) : "memory");
}

std::ostream& operator<<(std::ostream& out, const FloatingPointControl& control)
{
    return out << std::hex << "x87 control word 0x" << control.x87 << ", MXCSR 0x" << control.sse << std::dec;
}

// A library that changes the floating-point control (x87 precision and
// rounding, SSE rounding and flush-to-zero) changes it for its own
// arithmetic only: after the call the caller's, other than the default, is
// back, whether the call faulted, returned or threw.
TEST(FaultGuard, TheCallersFloatingPointControlComesBack)
{
    const FloatingPointControl original = currentControl();
    const FloatingPointControl callers{0x027f, 0x3f80};   // 53-bit precision; SSE rounding down
    const FloatingPointControl libraries{0x087f, 0xff80}; // 24-bit, rounding up; toward zero, flush to zero
    // What the library does after changing the control.
    struct Outcome {
        const char* name;
        std::function<void()> then;
    };
    std::vector<Outcome> outcomes{
        {"returned", [] {}}, {"threw", [] { throw std::runtime_error("the library's own"); }}};
    std::transform(
        std::begin(faultCases), std::end(faultCases), std::back_inserter(outcomes), [](const FaultCase& fault) {
            return Outcome{fault.name, [&fault] { ScopeDouble::RaiseFault(fault.fault); }};
        });
    for (const Outcome& outcome : outcomes) {
        SCOPED_TRACE(outcome.name);
        setControl(callers);
        try {
            CallGuarded([&] {
                setControl(libraries);
                outcome.then();
            });
        } catch (const std::exception&) { // how the call ends is the other tests' concern
        }
        const FloatingPointControl after = currentControl();
        setControl(original);
        EXPECT_EQ(after, callers);
    }
}

extern "C" void LeaveX87DivisionByZeroPending();

// A library that returns with an x87 exception pending, its mask cleared,
// faulted in the call: the exception is the call's, reported at the x87
// instruction that raised it, and the x87 unit is left as after any fault,
// its stack empty and nothing pending, under the caller's control word.
TEST(FaultGuard, AnX87ExceptionLeftPendingIsAFaultOfTheCall)
{
    const FloatingPointControl original = currentControl();
    const FloatingPointControl callers{0x027f, 0x3f80};
    setControl(callers);
    const std::string message = faultOf([] { LeaveX87DivisionByZeroPending(); });
    // The control, status and tag words first, a word apart.
    std::uint16_t environment[14] = {};                         // cppcheck-suppress constVariable ; fnstenv writes it
    asm volatile("fnstenv %0\n\tfldcw %0" : "+m"(environment)); // fnstenv masks every exception
    const FloatingPointControl after = currentControl();
    setControl(original);
    EXPECT_TRUE(std::regex_match(message,
        std::regex("Division by zero in the scope link library at address 0x[0-9a-f]+ in module libPendingX87\\.so")))
        << message;
    EXPECT_EQ(after, callers);
    EXPECT_EQ(environment[2] & 0xbf, 0) << std::hex << "x87 status word 0x" << environment[2];
    EXPECT_EQ(environment[4], 0xffff) << std::hex << "x87 tag word 0x" << environment[4];
}

// A caller that unmasks the x87 division by zero, and a library that divides
// by zero under its own masks, which sets the flag and returns: the flag
// does not trap at the caller's next x87 instruction (fwait) once the
// caller's control word is back.
TEST(FaultGuard, AnX87FlagRaisedUnderTheLibrarysMasksDoesNotTrapUnderTheCallers)
{
    const FloatingPointControl original = currentControl();
    const FloatingPointControl callers{0x027b, 0x1f80}; // division by zero unmasked
    setControl(callers);
    const std::string message = faultOf([] {
        setControl({0x037f, 0x1f80});
        const float zero = 0.0f;
        asm volatile("fld1\n\tfdivs %0\n\tfstp %%st(0)" : : "m"(zero));
    });
    asm volatile("fwait");
    const FloatingPointControl after = currentControl();
    setControl(original);
    EXPECT_EQ(message, "no fault");
    EXPECT_EQ(after, callers);
}
#endif

TEST(FaultDescription, NamesTheFaultTheAddressAndTheModule)
{
    using ScopeLink::FaultReport;
    const struct {
        FaultReport report;
        const char* text;
    } cases[] = {
        {{FaultReport::Kind::AccessViolation, 0x7f001234, "libQuorval.so", FaultReport::Access::Read, 0x10},
            "Access violation in the scope link library at address 0x7f001234 in module libQuorval.so: read of "
            "address 0x10"},
        {{FaultReport::Kind::AccessViolation, 0x1000, "", FaultReport::Access::Unknown, 0xdeadbeef},
            "Access violation in the scope link library at address 0x1000: access of address 0xdeadbeef"},
        {{FaultReport::Kind::BusError, 0xabc, "Quorval.dll", FaultReport::Access::Execute, 0x0},
            "Bus error in the scope link library at address 0xabc in module Quorval.dll: execution of address 0x0"},
        {{FaultReport::Kind::IntegerOverflow, 0x42, "Quorval.dll", FaultReport::Access::Unknown, 0},
            "Integer overflow in the scope link library at address 0x42 in module Quorval.dll"},
        {{FaultReport::Kind::FloatingPointError, 0x42, "", FaultReport::Access::Unknown, 0},
            "Floating-point error in the scope link library at address 0x42"},
        {{FaultReport::Kind::SseFloatingPointTrap, 0x42, "Quorval.dll", FaultReport::Access::Unknown, 0},
            "SSE floating-point trap in the scope link library at address 0x42 in module Quorval.dll"},
        {{FaultReport::Kind::SseFloatingPointFault, 0x42, "Quorval.dll", FaultReport::Access::Unknown, 0},
            "SSE floating-point fault in the scope link library at address 0x42 in module Quorval.dll"},
        {{FaultReport::Kind::IllegalInstruction, UINTPTR_MAX, "Quorval.dll", FaultReport::Access::Unknown, 0},
            sizeof(std::uintptr_t) == 8
                ? "Illegal instruction in the scope link library at address 0xffffffffffffffff in module Quorval.dll"
                : "Illegal instruction in the scope link library at address 0xffffffff in module Quorval.dll"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ScopeLink::DescribeFault(c.report), c.text);
}

#if defined(__SANITIZE_ADDRESS__)
#define UNDER_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNDER_ADDRESS_SANITIZER 1
#endif
#endif

void writeThroughNull()
{
    volatile std::int32_t* volatile ours = nullptr;
    *ours = 1; // cppcheck-suppress nullPointer ; the fault is the point
}

// Guarded calls of every outcome, on this thread and another.
void guardedCallsOfEveryOutcome()
{
    CallGuarded([] {});
    try {
        CallGuarded([] { throw std::runtime_error("the library's own"); });
    } catch (const std::runtime_error&) {
    }
    for (const FaultCase& fault : faultCases)
        faultOf([&] { ScopeDouble::RaiseFault(fault.fault); });
    std::thread([] { faultOf([] { ScopeDouble::RaiseFault(ScopeDouble::Fault::NullWrite); }); }).join();
}

// Our own faults are never hidden: after guarded calls, a null write in our
// own code still ends the process with its own signal, or, under
// AddressSanitizer, still gets its report.
TEST(FaultGuardDeathTest, AFaultInOurOwnCodeStillEndsTheProcess)
{
    const auto faultOutsideTheLibrary = [] {
        guardedCallsOfEveryOutcome();
        writeThroughNull();
    };
#ifdef UNDER_ADDRESS_SANITIZER
    EXPECT_EXIT(faultOutsideTheLibrary(), testing::ExitedWithCode(1), "AddressSanitizer: SEGV on unknown address");
#else
    EXPECT_EXIT(faultOutsideTheLibrary(), testing::KilledBySignal(SIGSEGV), "");
#endif
}

#ifndef UNDER_ADDRESS_SANITIZER
// With the default action in place before the guard (AddressSanitizer puts
// its own there), a signal sent during a call ends the process with it.
TEST(FaultGuardDeathTest, ASignalSentDuringACallTakesTheDefaultAction)
{
    for (const int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
        SCOPED_TRACE(signal);
        EXPECT_EXIT(CallGuarded([signal] { kill(getpid(), signal); }), testing::KilledBySignal(signal), "");
    }
}
#endif

// A handler that was in place before the guard. It tells what it got; a
// sent signal it takes as handled, a fault ends the process.
void reportSignal(int signal, siginfo_t* info, void*)
{
    std::fprintf(stderr, "signal %d, %s, address %p\n", signal, info->si_code <= 0 ? "sent" : "raised", info->si_addr);
    if (info->si_code > 0)
        std::_Exit(3);
}

void installReportSignal(int signal)
{
    struct sigaction action { };
    action.sa_sigaction = reportSignal;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

// Each case runs in a fresh process, where the guard has not been used yet,
// so that the handler is in place before it.
class FaultGuardWithHandlerBeforeDeathTest : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(FaultGuardWithHandlerBeforeDeathTest, AFaultInOurOwnCodeGoesToIt)
{
    EXPECT_EXIT(
        {
            installReportSignal(SIGSEGV);
            guardedCallsOfEveryOutcome();
            writeThroughNull();
        },
        testing::ExitedWithCode(3), "signal 11, raised, address \\(nil\\)");
}

// The handler gets the signal, the call completes, and the guard is still
// in place for the next fault.
TEST_F(FaultGuardWithHandlerBeforeDeathTest, ASignalSentDuringACallGoesToItAndIsNoFault)
{
    for (const int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
        SCOPED_TRACE(signal);
        EXPECT_EXIT(
            {
                installReportSignal(signal);
                guardedCallsOfEveryOutcome();
                CallGuarded([signal] { kill(getpid(), signal); });
                std::fprintf(stderr, "then: %s\n",
                    faultOf([] { ScopeDouble::RaiseFault(ScopeDouble::Fault::NullWrite); }).c_str());
                std::_Exit(4);
            },
            testing::ExitedWithCode(4),
            "signal " + std::to_string(signal) + ", sent.*then: Access violation in the scope link library");
    }
}

} // namespace
