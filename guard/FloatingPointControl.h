#pragma once

// The caller's floating-point control, taken before a guarded call and put
// back after it, however the call ends: a library that changes the rounding,
// the x87 precision, flush-to-zero or the exception masks changes them for
// its own arithmetic only, as it would if it restored them itself.
#if defined(__i386__) || defined(__x86_64__)
#include <cstdint>

namespace ScopeLink {

class FloatingPointControl {
public:
    // The x87 control word and SSE's MXCSR, with MXCSR's exception flags.
    FloatingPointControl() { asm volatile("fnstcw %0\n\tstmxcsr %1" : "=m"(x87), "=m"(sse)); }
    FloatingPointControl(const FloatingPointControl&) = delete;
    FloatingPointControl& operator=(const FloatingPointControl&) = delete;
    ~FloatingPointControl() { asm volatile("fldcw %0\n\tldmxcsr %1" : : "m"(x87), "m"(sse) : "memory"); }

    // After a fault, as _fpreset does: the x87 unit as new, its register
    // stack empty and no exception pending. A value that the library left on
    // the stack would take one of its eight places for good, and an
    // exception left pending with its mask cleared would trap at the
    // program's next x87 instruction. The control word is put back after.
    static void resetX87() { asm volatile("fninit" : : : "memory"); }

private:
    std::uint16_t x87 = 0;
    std::uint32_t sse = 0;
};

} // namespace ScopeLink
#else
#include <cfenv>

namespace ScopeLink {

class FloatingPointControl {
public:
    FloatingPointControl() { std::fegetenv(&environment); }
    FloatingPointControl(const FloatingPointControl&) = delete;
    FloatingPointControl& operator=(const FloatingPointControl&) = delete;
    ~FloatingPointControl() { std::fesetenv(&environment); }

private:
    std::fenv_t environment{};
};

} // namespace ScopeLink
#endif
