#pragma once

#include <windows.h>

#if defined(FAULTING_LIBRARY_BUILD)
#define FAULTING_LIBRARY_EXPORT __declspec(dllexport)
#else
#define FAULTING_LIBRARY_EXPORT __declspec(dllimport)
#endif

extern "C" {
// Registers a frame handler that declines every exception and sets
// *released as its frame is unwound, then writes through a null pointer.
FAULTING_LIBRARY_EXPORT void FaultHoldingLock(volatile LONG* released);
// Sets the x87 control word to 24-bit precision and rounding up, MXCSR to
// rounding toward zero and flush-to-zero; fills the x87 stack, the last a
// division by zero with its exception unmasked, so pending; then writes
// through a null pointer.
FAULTING_LIBRARY_EXPORT void FaultWithOwnFloatingPoint();
// Unmasks SSE's divide-by-zero exception and divides 1 by 0 (divsd if wide,
// else divss). Where the processor does not trap, sets *raisedItself and
// raises STATUS_FLOAT_MULTIPLE_TRAPS as Windows would.
FAULTING_LIBRARY_EXPORT void DivideByZeroWithSse(int wide, volatile LONG* raisedItself);
// Raises an access violation as non-continuable.
FAULTING_LIBRARY_EXPORT void RaiseNoncontinuableAccessViolation();
// Unmasks the x87 division by zero and divides 1 by 0, then returns with the
// exception pending and the dividend on the x87 stack.
FAULTING_LIBRARY_EXPORT void ReturnWithX87ExceptionPending();
// Calls callback(), which is to end in UnwindToCallBackThenFault, then
// writes through a null pointer.
FAULTING_LIBRARY_EXPORT void CallBackThenFault(void (*callback)());
// Unwinds every frame between here and CallBackThenFault's, each frame's
// handler called with EXCEPTION_UNWINDING, and resumes there, as the C
// runtime's longjmp does.
FAULTING_LIBRARY_EXPORT void UnwindToCallBackThenFault();
}
