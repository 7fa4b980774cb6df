#pragma once

// The caller's floating-point control, taken before a guarded call and put
// back after it, however the call ends: a library that changes the rounding,
// the x87 precision, flush-to-zero or the exception masks changes them for
// its own arithmetic only, as it would if it restored them itself. And an
// x87 exception that the library left pending, found before the control
// goes back, so that the guard reports it as the library's fault.
#if defined(__i386__) || defined(__x86_64__)
#include <cstdint>
#include <cstring>
#include <optional>

namespace ScopeLink {

class FloatingPointControl {
public:
    // The x87 control word and SSE's MXCSR, with MXCSR's exception flags.
    FloatingPointControl() { asm volatile("fnstcw %0\n\tstmxcsr %1" : "=m"(x87), "=m"(sse)); }
    FloatingPointControl(const FloatingPointControl&) = delete;
    FloatingPointControl& operator=(const FloatingPointControl&) = delete;
    ~FloatingPointControl()
    {
        // Exception flags that the library raised under its own masks and
        // that the caller's leave open would trap at our next x87
        // instruction once the caller's control word is back, after the
        // guarded call: cleared first. Only then, since fnclex costs more
        // than the rest of the guard. (An exception pending under the
        // library's masks is its fault, reported before: see
        // takePendingX87Exception.)
        std::uint16_t status = 0;
        asm volatile("fnstsw %0" : "=m"(status));
        if ((status & ~x87 & exceptionFlags) != 0)
            asm volatile("fnclex" : : : "memory");
        asm volatile("fldcw %0\n\tldmxcsr %1" : : "m"(x87), "m"(sse) : "memory");
    }

    // After a fault, as _fpreset does: the x87 unit as new, its register
    // stack empty and no exception pending. A value that the library left on
    // the stack would take one of its eight places for good, and an
    // exception left pending with its mask cleared would trap at the
    // program's next x87 instruction. The control word is put back after.
    static void resetX87() { asm volatile("fninit" : : : "memory"); }

    // An x87 exception left pending, with its mask cleared, by a call that
    // returned normally: it would trap at the next waiting x87 instruction,
    // in whatever code came next. The library asked for the trap by
    // unmasking it, and its results may rest on the faulty operation (a
    // quotient of a division by zero), so it is the library's fault, as if
    // it had trapped inside the call; clearing it in silence would pass
    // those results on. Whether it is a division by zero, and the address
    // of the x87 instruction that raised it; the x87 unit reset after, as
    // after any fault.
    struct PendingX87Exception {
        bool divisionByZero;
        std::uintptr_t instruction;
    };
    static std::optional<PendingX87Exception> takePendingX87Exception()
    {
        std::uint16_t status = 0;
        std::uint16_t control = 0;
        asm volatile("fnstsw %0\n\tfnstcw %1" : "=m"(status), "=m"(control));
        constexpr std::uint16_t exceptionSummary = 0x80, divisionByZeroFlag = 0x4;
        if ((status & exceptionSummary) == 0)
            return std::nullopt;
        PendingX87Exception pending{(status & ~control & divisionByZeroFlag) != 0, 0};
#if defined(__x86_64__)
        // FXSAVE64's image: the instruction's address of 64 bits at byte 8
        // (FNSTENV's has only its low 32 bits).
        alignas(16) unsigned char image[512];
        asm volatile("fxsave64 %0" : "=m"(image));
        std::memcpy(&pending.instruction, image + 8, sizeof pending.instruction);
#else
        // FNSTENV's environment: the address at byte 12 (qemu leaves it out
        // of FXSAVE's image).
        unsigned char environment[28];
        asm volatile("fnstenv %0" : "=m"(environment));
        std::memcpy(&pending.instruction, environment + 12, sizeof pending.instruction);
#endif
        resetX87();
        return pending;
    }

private:
    // The six exception flags of the status word, and their masks in the
    // control word, in the same bits.
    static constexpr std::uint16_t exceptionFlags = 0x3f;

    std::uint16_t x87 = 0;
    std::uint32_t sse = 0;
};

} // namespace ScopeLink
#else
#include <cfenv>
#include <cstdint>
#include <optional>

namespace ScopeLink {

class FloatingPointControl {
public:
    FloatingPointControl() { std::fegetenv(&environment); }
    FloatingPointControl(const FloatingPointControl&) = delete;
    FloatingPointControl& operator=(const FloatingPointControl&) = delete;
    ~FloatingPointControl() { std::fesetenv(&environment); }

    // No deferred exceptions elsewhere than on x87.
    struct PendingX87Exception {
        bool divisionByZero;
        std::uintptr_t instruction;
    };
    static std::optional<PendingX87Exception> takePendingX87Exception() { return std::nullopt; }

private:
    std::fenv_t environment{};
};

} // namespace ScopeLink
#endif
