// The fault guard in a Windows build, run under Wine: each export of the test
// double faults in each way inside ScopeLink. Each fault must come out as
// ScopeLink::LibraryFault with its message, the slots written before it must
// stay, and the next call must work; nested calls each get their own fault.
// Then what an except block does besides: the library's own frame handlers
// run as its frames are unwound, the caller's floating-point control comes
// back, an SSE exception is a fault, and so is one raised as non-continuable,
// and an x87 exception left pending at the library's return; a library's
// unwind out of a nested call leaves the outer call the innermost.
// Prints one line a case; exit code 0 when all pass.
#include "FaultCases.h"
#include "FaultGuard.h"
#include "FaultingLibrary.h"
#include "ScopeDouble.h"
#include "ScopeLink.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

unsigned short x87Control()
{
    unsigned short control = 0;
    asm volatile("fnstcw %0" : "=m"(control));
    return control;
}

unsigned sseControl()
{
    unsigned control = 0;
    asm volatile("stmxcsr %0" : "=m"(control));
    return control;
}

// The x87 unit's status word (exception flags in bits 0 to 5, the pending
// exception in bit 7) and tag word (two bits a register, 11 for empty).
struct X87Status {
    unsigned short status;
    unsigned short tags;
};

X87Status x87Status()
{
    unsigned short environment[14] = {};                        // control, status and tag words first, a word apart
    asm volatile("fnstenv %0\n\tfldcw %0" : "+m"(environment)); // fnstenv masks every exception
    return {environment[2], environment[4]};
}

void setFloatingPointControl(unsigned short x87, unsigned sse)
{
    asm volatile("fldcw %0\n\tldmxcsr %1" : : "m"(x87), "m"(sse) : "memory");
}

#if defined(__i386__)
void* firstFrameRecord()
{
    void* record = nullptr;
    asm volatile("movl %%fs:0, %0" : "=r"(record));
    return record;
}
#endif

// A fault's message: its kind, anywhere in `module`, and the tail after it.
std::regex faultMessage(const std::string& kind, const std::string& module, const std::string& tail = "")
{
    return std::regex(kind + " in the scope link library at address 0x[0-9a-f]+ in module " + module + tail);
}

} // namespace

int main()
{
    const struct {
        const char* name;
        std::function<void()> call;
        std::int32_t written; // what a read writes first; 0 for DataReady
    } operations[] = {
        {"ReadCh1", ScopeLink::ReadCh1, 1111},
        {"ReadCh2", ScopeLink::ReadCh2, -2222},
        {"DataReady", [] { ScopeLink::DataReady(); }, 0},
    };

    int failures = 0;
    for (int round = 0; round < 2; ++round) // a second overflow needs the guard page back
        for (const auto& operation : operations)
            for (const FaultCase& fault : faultCases) {
                ScopeDouble::Reset();
                ScopeDouble::SetCapture(1, std::vector<std::int32_t>(30, 11));
                ScopeLink::ReadCh1();
                ScopeDouble::SetCapture(1, std::vector<std::int32_t>(30, 1111));
                ScopeDouble::SetCapture(2, std::vector<std::int32_t>(30, -2222));
                ScopeDouble::FaultNextCall(fault.fault, 7);

                std::string problem;
                try {
                    operation.call();
                    problem = "no exception";
                } catch (const ScopeLink::LibraryFault& failure) {
                    std::printf("%s, %s: %s\n", operation.name, fault.name, failure.what());
                    if (!std::regex_match(failure.what(), messageOf(fault, "Quorval\\.dll")))
                        problem = "unexpected message";
                }
                const std::int32_t* slots = &ScopeLink::CaptureRecord.SampleRate;
                const std::int32_t first = operation.written != 0 ? operation.written : 11;
                if (slots[6] != first || slots[7] != 11)
                    problem += " slots written before the fault were not kept";
                ScopeLink::ReadCh2();
                ScopeDouble::SetReadyByte(1);
                if (ScopeLink::CaptureRecord.Samples[26] != -2222 || !ScopeLink::DataReady())
                    problem += " the next call failed";
                if (!problem.empty()) {
                    std::printf("FAIL: %s, %s:%s\n", operation.name, fault.name, problem.c_str());
                    ++failures;
                }
            }

    // Nested calls: the inner call's fault is the inner call's, and once it
    // is over, the next fault is the outer call's. A C++ exception passes out
    // of both.
    const auto faultOf = [](const auto& call) -> std::string {
        try {
            ScopeLink::CallGuarded(call);
        } catch (const ScopeLink::LibraryFault& fault) {
            return fault.what();
        }
        return "no fault";
    };
    for (const FaultCase& inner : faultCases) {
        std::string innerMessage;
        const std::string outerMessage = faultOf([&] {
            innerMessage = faultOf([&] { ScopeDouble::RaiseFault(inner.fault); });
            ScopeDouble::RaiseFault(ScopeDouble::Fault::NullWrite);
        });
        std::printf("nested, inner %s: %s; outer: %s\n", inner.name, innerMessage.c_str(), outerMessage.c_str());
        if (!std::regex_match(innerMessage, messageOf(inner, "Quorval\\.dll"))
            || !std::regex_match(outerMessage, messageOf(faultCases[0], "Quorval\\.dll"))) {
            std::printf("FAIL: nested, inner %s\n", inner.name);
            ++failures;
        }
    }

    // A library's frame handler sees its frame unwound before the guard
    // resumes, as under an except block: a lock it releases there is free.
    // The chain of frame records is the one before the call. A later call,
    // and a nested one, work.
    const std::regex writeOfNull = faultMessage("Access violation", "FaultingLibrary\\.dll", ": write of address 0x0");
    volatile LONG released = 0;
#if defined(__i386__)
    void* const chainBefore = firstFrameRecord();
#endif
    std::string message = faultOf([&] { FaultHoldingLock(&released); });
    std::printf(
        "a library's own frame handler: %s; released on unwind: %s\n", message.c_str(), released != 0 ? "yes" : "no");
    if (!std::regex_match(message, writeOfNull) || released == 0) {
        std::printf("FAIL: the library's frame handler did not see its frame unwound\n");
        ++failures;
    }
#if defined(__i386__)
    if (firstFrameRecord() != chainBefore) {
        std::printf("FAIL: the chain of frame records after the fault is not the one before the call\n");
        ++failures;
    }
#endif
    released = 0;
    std::string innerMessage;
    const std::string outerMessage = faultOf([&] {
        innerMessage = faultOf([&] { FaultHoldingLock(&released); });
        return ScopeLink::CallGuarded([] { return 7; });
    });
    std::printf("then nested, inner: %s; released on unwind: %s; outer: %s\n", innerMessage.c_str(),
        released != 0 ? "yes" : "no", outerMessage.c_str());
    if (!std::regex_match(innerMessage, writeOfNull) || released == 0 || outerMessage != "no fault") {
        std::printf("FAIL: the calls after a library's frame handler ran\n");
        ++failures;
    }

    // A library that unwinds from a guarded call nested in it, with a
    // longjmp, to a frame of its own outside: the outer call is the
    // innermost again, and the library's fault after is the outer call's.
    message = faultOf([] { CallBackThenFault([] { ScopeLink::CallGuarded([] { UnwindToCallBackThenFault(); }); }); });
    std::printf("a library's unwind out of a nested call, then its fault: %s\n", message.c_str());
    if (!std::regex_match(message, writeOfNull)) {
        std::printf("FAIL: the fault after an unwind out of a nested call\n");
        ++failures;
    }
    const std::string afterUnwind = faultOf([] { ScopeDouble::RaiseFault(ScopeDouble::Fault::NullWrite); });
    if (!std::regex_match(afterUnwind, messageOf(faultCases[0], "Quorval\\.dll"))) {
        std::printf("FAIL: the next call after an unwind out of a nested call: %s\n", afterUnwind.c_str());
        ++failures;
    }

    // The caller's floating-point control, other than the default, comes
    // back after a library that changed it faults; the x87 stack that it
    // filled is empty, and the exception that it left pending is gone.
    const unsigned short originalX87 = x87Control();
    const unsigned originalSse = sseControl();
    const unsigned short callersX87 = 0x027f; // 53-bit precision, round to nearest
    const unsigned callersSse = 0x3f80;       // round down
    setFloatingPointControl(callersX87, callersSse);
    message = faultOf([] { FaultWithOwnFloatingPoint(); });
    const unsigned short x87After = x87Control();
    const unsigned sseAfter = sseControl();
    const X87Status statusAfter = x87Status();
    setFloatingPointControl(originalX87, originalSse);
    std::printf("a library that changed the floating-point control: %s; x87 control word 0x%x, MXCSR 0x%x "
                "(before: 0x%x, 0x%x); x87 status word 0x%x, tag word 0x%x\n",
        message.c_str(), x87After, sseAfter, callersX87, callersSse, statusAfter.status, statusAfter.tags);
    if (!std::regex_match(message, writeOfNull) || x87After != callersX87 || sseAfter != callersSse
        || (statusAfter.status & 0xbf) != 0 || statusAfter.tags != 0xffff) {
        std::printf("FAIL: the caller's floating-point control did not come back\n");
        ++failures;
    }

    // A library that returns with an x87 exception pending, its mask
    // cleared, faulted in the call, at the x87 instruction that raised it;
    // after it, as after a fault, the caller's control word, the x87 stack
    // empty and nothing pending.
    setFloatingPointControl(callersX87, callersSse);
    message = faultOf([] { ReturnWithX87ExceptionPending(); });
    const unsigned short x87AfterPending = x87Control();
    const X87Status statusAfterPending = x87Status();
    setFloatingPointControl(originalX87, originalSse);
    std::printf("a library that returned with an x87 exception pending: %s; x87 control word 0x%x; x87 status word "
                "0x%x, tag word 0x%x\n",
        message.c_str(), x87AfterPending, statusAfterPending.status, statusAfterPending.tags);
    if (!std::regex_match(message, faultMessage("Division by zero", "FaultingLibrary\\.dll"))
        || x87AfterPending != callersX87 || (statusAfterPending.status & 0xbf) != 0
        || statusAfterPending.tags != 0xffff) {
        std::printf("FAIL: the x87 exception left pending\n");
        ++failures;
    }

    // An SSE division by zero with its exception unmasked is a fault, and
    // the caller's MXCSR comes back. An emulator that raises no SSE
    // exceptions leaves the library to raise what Windows raises.
    for (const int wide : {0, 1}) {
        volatile LONG raisedItself = 0;
        const unsigned sseBefore = sseControl();
        message = faultOf([&] { DivideByZeroWithSse(wide, &raisedItself); });
        const unsigned sseAfterDivision = sseControl();
        std::printf("%s 1/0 with its exception unmasked, %s: %s; MXCSR 0x%x (before: 0x%x)\n", wide ? "divsd" : "divss",
            raisedItself ? "no trap from the processor, so the library raised 0xC00002B5 itself"
                         : "the processor trapped",
            message.c_str(), sseAfterDivision, sseBefore);
        const std::regex expected = raisedItself
            ? faultMessage("SSE floating-point trap", "\\S+")
            : faultMessage(
                "(SSE floating-point (trap|fault)|Division by zero|Floating-point error)", "FaultingLibrary\\.dll");
        if (!std::regex_match(message, expected) || sseAfterDivision != sseBefore) {
            std::printf("FAIL: %s by zero\n", wide ? "divsd" : "divss");
            ++failures;
        }
    }

    // A fault raised as non-continuable: the guard does not continue it.
    message = faultOf([] { RaiseNoncontinuableAccessViolation(); });
    std::printf("a non-continuable access violation: %s\n", message.c_str());
    if (!std::regex_match(message, faultMessage("Access violation", "\\S+", ": write of address 0x0"))) {
        std::printf("FAIL: the non-continuable access violation\n");
        ++failures;
    }

    ScopeDouble::FailNextRead("thrown inside");
    try {
        ScopeLink::CallGuarded([] { ScopeLink::ReadCh1(); });
        std::printf("FAIL: the library's C++ exception was lost\n");
        ++failures;
    } catch (const std::runtime_error& thrown) {
        std::printf("a C++ exception passed out: %s\n", thrown.what());
    }

    std::printf(failures == 0 ? "every fault was caught\n" : "%d cases failed\n", failures);
    return failures == 0 ? 0 : 1;
}
