// A link library that handles its own exceptions, as closed libraries do.
// ReadCh1 probes a pointer under its own structured exception handler and
// finds it bad; ReadCh2 throws and catches a C++ exception; DataReady raises
// an exception of its own code and handles it. Each then completes as usual:
// slot 0 tells what its handler saw, slots 1 to 23 hold 100 * channel + slot.
#include "QuorvalImports.h"

#include <windows.h>

#include <excpt.h>

#include <stdexcept>

namespace {

constexpr DWORD ownExceptionCode = 0xE0515201;

void writeThroughNull()
{
    volatile std::int32_t* volatile target = nullptr;
    *target = 1; // cppcheck-suppress nullPointer ; the fault is the point
}

void raiseOwnException()
{
    RaiseException(ownExceptionCode, 0, 0, nullptr);
}

void fill(int channel, std::int32_t* record)
{
    for (std::int32_t slot = 1; slot < 24; ++slot)
        record[slot] = 100 * channel + slot;
}

} // namespace

#if defined(__x86_64__)
// The library's own exception filter: it takes every exception in its block.
extern "C" LONG handleEverything(EXCEPTION_POINTERS*, void*)
{
    return EXCEPTION_EXECUTE_HANDLER;
}

namespace {

// True if the library's own handler ended action(): the block after
// __except1 is where the system resumes.
// One copy only: __try1 defines fixed labels.
[[gnu::noipa]] bool handledInside(void (*action)())
{
    volatile bool completed = false;
    __try1(handleEverything);
    action();
    completed = true;
    __except1;
    return !completed;
}

} // namespace
#else
// On x86 __try1 registers its argument as a raw frame handler, whose answer
// means something else (1: search on): the handler here is one, as a
// compiler writes for __except. It takes every exception raised within its
// frame and resumes the thread at the frame's end, with the stack and frame
// pointers of the frame's function. The frame's record as handledInside
// pushes it; the system reads the first two members.
struct OwnFrame {
    // cppcheck-suppress unusedStructMember
    OwnFrame* next;
    // cppcheck-suppress unusedStructMember
    EXCEPTION_DISPOSITION (*handler)(EXCEPTION_RECORD*, void*, CONTEXT*, void*);
    DWORD resumeEip;
    DWORD resumeEbp;
};

extern "C" EXCEPTION_DISPOSITION handleEverything(EXCEPTION_RECORD* record, void* frame, CONTEXT* context, void*)
{
    if ((record->ExceptionFlags & EXCEPTION_UNWIND) != 0)
        return ExceptionContinueSearch;
    const OwnFrame& own = *static_cast<const OwnFrame*>(frame);
    context->Eip = own.resumeEip;
    context->Ebp = own.resumeEbp;
    context->Esp = reinterpret_cast<DWORD>(frame);
    return ExceptionContinueExecution;
}

extern "C" bool handledInside(void (*action)());

// bool handledInside(void (*action)()): true if its handler ended action().
// The frame record lies at the top of the stack while action() runs, and
// is where the handler leaves the stack pointer.
asm(".text\n"
    "_handledInside:\n\t"
    "pushl %ebp\n\t"
    "movl %esp, %ebp\n\t"
    "pushl %ebx\n\t"
    "pushl %esi\n\t"
    "pushl %edi\n\t"
    "pushl %ebp\n\t"               // OwnFrame::resumeEbp
    "pushl $1f\n\t"                // OwnFrame::resumeEip
    "pushl $_handleEverything\n\t" // OwnFrame::handler
    "pushl %fs:0\n\t"              // OwnFrame::next
    "movl %esp, %fs:0\n\t"
    "call *8(%ebp)\n\t"
    "xorl %eax, %eax\n\t"
    "jmp 2f\n"
    "1:\n\t"
    "movl $1, %eax\n"
    "2:\n\t"
    "popl %fs:0\n\t"
    "addl $12, %esp\n\t"
    "popl %edi\n\t"
    "popl %esi\n\t"
    "popl %ebx\n\t"
    "popl %ebp\n\t"
    "ret");
#endif

std::uint8_t QUORVAL_CALL DataReady()
{
    return handledInside(raiseOwnException) ? 1 : 0;
}

void QUORVAL_CALL ReadCh1(std::int32_t* record)
{
    record[0] = handledInside(writeThroughNull) ? 1 : 0;
    fill(1, record);
}

void QUORVAL_CALL ReadCh2(std::int32_t* record)
{
    try {
        throw std::runtime_error("the scope does not answer");
    } catch (const std::runtime_error&) {
        record[0] = 2;
    }
    fill(2, record);
}
