// A library that faults the ways the fault guard must answer as an except
// block does: with a frame handler of its own that releases a lock as the
// frame is unwound; after changing the floating-point control; with an SSE
// division by zero whose exception it has unmasked; with a fault raised as
// non-continuable; with an x87 exception left pending at its return; after
// unwinding a guarded call nested in it.
// What the guard must give (wine_fault_test.sh): the frame handler sees its
// frame unwound (the lock released) before the guard throws, the fs:0 chain
// (32-bit) is the one before the call, and a later and a nested call work;
// after the library set the x87 control word (24-bit, round up) and MXCSR
// (toward zero, flush-to-zero), both are the caller's, with the x87 stack that
// it filled empty and the division by zero that it left pending cleared; an
// SSE divss and divsd by zero, unmasked, is a fault with the caller's MXCSR
// back (where the processor raises no trap, under qemu, the library raises
// 0xC00002B5 itself, and the probe says which); an access violation raised as
// non-continuable is a fault. The guard before the unwind failed the frame
// handler and floating-point cases on both Windows targets, and ended the
// program at the non-continuable fault on 64-bit and at the SSE fault on
// 32-bit. An x87 exception left pending, unmasked, at the library's return
// is a fault of the call, with the x87 unit reset; a fault after an unwind
// out of a nested guarded call is the outer call's (the guard before failed
// both on both targets).
#include "FaultingLibrary.h"

#include <windows.h>

#include <csetjmp>
#include <cstdio>

namespace {

volatile LONG* releasedOnUnwind = nullptr;

[[gnu::noinline]] void writeThroughNull()
{
    volatile int* volatile target = nullptr;
    *target = 1; // cppcheck-suppress nullPointer ; the fault is the point
}

// Declines every exception; as the frame is unwound, releases the "lock".
extern "C" EXCEPTION_DISPOSITION releaseOnUnwind(EXCEPTION_RECORD* record, void*, CONTEXT*, void*)
{
    if ((record->ExceptionFlags & EXCEPTION_UNWIND) != 0)
        *releasedOnUnwind = 1;
    return ExceptionContinueSearch;
}

} // namespace

#if defined(__x86_64__)
void FaultHoldingLock(volatile LONG* released)
{
    asm(".seh_handler %c0, @unwind, @except" : : "i"(releaseOnUnwind));
    releasedOnUnwind = released;
    writeThroughNull();
    // No tail call, so that this frame lies below the fault; and not an
    // epilogue next, in which the system would not call the handler.
    asm volatile("nop");
}
#else
namespace {
// The system's layout of a record on the chain at fs:0.
struct FrameRecord {
    // cppcheck-suppress unusedStructMember
    void* next;
    // cppcheck-suppress unusedStructMember
    EXCEPTION_DISPOSITION (*handler)(EXCEPTION_RECORD*, void*, CONTEXT*, void*);
};
} // namespace

void FaultHoldingLock(volatile LONG* released)
{
    releasedOnUnwind = released;
    FrameRecord record{nullptr, releaseOnUnwind};
    asm volatile("movl %%fs:0, %0" : "=r"(record.next));
    asm volatile("movl %0, %%fs:0" : : "r"(&record) : "memory");
    writeThroughNull();
    asm volatile("movl %0, %%fs:0" : : "r"(record.next) : "memory");
}
#endif

void FaultWithOwnFloatingPoint()
{
    unsigned short x87 = 0;
    unsigned sse = 0;
    asm volatile("fnstcw %0\n\tstmxcsr %1" : "=m"(x87), "=m"(sse));
    // 24-bit precision, round up, division by zero unmasked
    x87 = static_cast<unsigned short>((x87 & ~0x0f04u) | 0x0800u);
    sse = (sse & ~0x6000u) | 0x6000u | 0x8000u; // round toward zero, flush to zero
    asm volatile("fldcw %0\n\tldmxcsr %1" : : "m"(x87), "m"(sse) : "memory");
    // The x87 stack full, its top the quotient of a division by zero whose
    // exception waits for the next x87 instruction.
    const float zero = 0.0f;
    asm volatile("fld1\n\tfld1\n\tfld1\n\tfld1\n\tfld1\n\tfld1\n\tfld1\n\tfld1\n\tfdivs %0" : : "m"(zero));
    writeThroughNull();
}

// SSE2's registers, which 32-bit code does not use by default.
[[gnu::target("sse2")]] void DivideByZeroWithSse(int wide, volatile LONG* raisedItself)
{
    unsigned sse = 0;
    asm volatile("stmxcsr %0" : "=m"(sse));
    sse &= ~0x0200u; // divide-by-zero unmasked
    asm volatile("ldmxcsr %0" : : "m"(sse) : "memory");
    if (wide) {
        double quotient = 1.0;
        const double zero = 0.0;
        asm volatile("divsd %1, %0" : "+x"(quotient) : "xm"(zero));
    } else {
        float quotient = 1.0f;
        const float zero = 0.0f;
        asm volatile("divss %1, %0" : "+x"(quotient) : "xm"(zero));
    }
    // Only an emulator that raises no SSE exceptions (qemu) comes here: what
    // Windows raises for the trap, with MXCSR as the trap leaves it.
    *raisedItself = 1;
    RaiseException(STATUS_FLOAT_MULTIPLE_TRAPS, 0, 0, nullptr);
}

void RaiseNoncontinuableAccessViolation()
{
    const ULONG_PTR writeOfNull[] = {1, 0};
    RaiseException(EXCEPTION_ACCESS_VIOLATION, EXCEPTION_NONCONTINUABLE, 2, writeOfNull);
}

void ReturnWithX87ExceptionPending()
{
    unsigned short x87 = 0;
    const float zero = 0.0f;
    asm volatile("fnstcw %0" : "=m"(x87));
    x87 = static_cast<unsigned short>(x87 & ~0x0004u); // division by zero unmasked
    asm volatile("fldcw %0\n\tfld1\n\tfdivs %1" : : "m"(x87), "m"(zero) : "memory");
}

#if defined(__x86_64__)
namespace {
// The C runtime's: its longjmp unwinds with RtlUnwind down to setjmp's frame.
std::jmp_buf callBack;
} // namespace

void CallBackThenFault(void (*callback)())
{
    if (setjmp(callBack) == 0)
        callback();
    writeThroughNull();
}

void UnwindToCallBackThenFault()
{
    std::longjmp(callBack, 1);
}
#else
// The C runtime's longjmp unwinds the chain at fs:0 down to the record that
// was first at setjmp (_global_unwind2), then takes that record for one of
// its compiler's, which the guard's is not: so its unwind here, then a plain
// jump.
extern "C" void __cdecl _global_unwind2(void* frame);

namespace {
// The first record on the chain at CallBackThenFault's entry, and the point
// to resume at.
void* callBackFrame = nullptr;
void* callBack[5] = {};
} // namespace

void CallBackThenFault(void (*callback)())
{
    asm volatile("movl %%fs:0, %0" : "=r"(callBackFrame));
    if (__builtin_setjmp(callBack) == 0)
        callback();
    writeThroughNull();
}

void UnwindToCallBackThenFault()
{
    _global_unwind2(callBackFrame);
    __builtin_longjmp(callBack, 1);
}
#endif
