// The fault guard on Windows: an exception handler on the guarded call's own
// stack frame, so that the system asks it only after every frame of the
// library has had its turn: what the library handles itself stays its own.
// On a fault the handler resumes the thread in the guard, with the register
// context captured just before the call, through the system's own way out
// of an exception (continue execution with a changed context). MinGW-w64's
// GCC has no __try; the frame handler is registered by hand: on 32-bit
// Windows a record on the thread's chain of frames (fs:0), on 64-bit Windows
// the function's entry in the unwind tables (.seh_handler). A stack overflow
// alone goes through a vectored handler (see onStackOverflow).
#include "FaultGuard.h"

#include <windows.h>

#include <float.h>  // _fpreset
#include <malloc.h> // _resetstkoflw

#include <cstddef>

#include <stdexcept>

namespace {

using ScopeLink::FaultReport;

struct GuardedCall {
    CONTEXT resume{};
    volatile LONG faulted = 0;
    EXCEPTION_RECORD record{};
    GuardedCall* enclosing = nullptr;
};

// The innermost guarded call of each thread, in a slot of the system's
// thread-local storage: reading it never allocates, not even in a handler
// running on the last of the stack. Allocated with the first call.
DWORD innermostSlot = TLS_OUT_OF_INDEXES;

GuardedCall* innermostCall()
{
    return innermostSlot == TLS_OUT_OF_INDEXES ? nullptr : static_cast<GuardedCall*>(TlsGetValue(innermostSlot));
}

bool isFault(DWORD code)
{
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_DATATYPE_MISALIGNMENT:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_UNDERFLOW:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_STACK_CHECK:
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
    case EXCEPTION_STACK_OVERFLOW:
        return true;
    default:
        return false;
    }
}

// The guarded call resumes in the guard, which throws.
void resume(GuardedCall& call, const EXCEPTION_RECORD& record, CONTEXT& context)
{
    call.record = record;
    call.faulted = 1;
    context = call.resume;
}

// Called for an exception that no frame of the library handled, and as an
// unwind passes the frame (a C++ exception on its way out, say), which the
// guard lets go on.
EXCEPTION_DISPOSITION onException(EXCEPTION_RECORD* record, void*, CONTEXT* context, void*)
{
    if ((record->ExceptionFlags & EXCEPTION_UNWIND) != 0 || !isFault(record->ExceptionCode))
        return ExceptionContinueSearch;
    GuardedCall* call = innermostCall();
    if (call == nullptr)
        return ExceptionContinueSearch;
    resume(*call, *record, *context);
    return ExceptionContinueExecution;
}

// A stack overflow is the one fault taken before the library's own
// handlers: the system dispatches it on the little stack left below the
// guard page, too little to walk the library's frames to ours (Wine gives
// 4 KiB), and a library cannot go on from an overflow in any case.
LONG CALLBACK onStackOverflow(EXCEPTION_POINTERS* exception)
{
    if (exception->ExceptionRecord->ExceptionCode != EXCEPTION_STACK_OVERFLOW)
        return EXCEPTION_CONTINUE_SEARCH;
    GuardedCall* call = innermostCall();
    if (call == nullptr)
        return EXCEPTION_CONTINUE_SEARCH;
    resume(*call, *exception->ExceptionRecord, *exception->ContextRecord);
    return EXCEPTION_CONTINUE_EXECUTION;
}

bool setUp()
{
    innermostSlot = TlsAlloc();
    if (innermostSlot == TLS_OUT_OF_INDEXES)
        throw std::runtime_error("The fault guard could not allocate its thread-local slot.");
    if (AddVectoredExceptionHandler(1, onStackOverflow) == nullptr)
        throw std::runtime_error("The fault guard could not register its stack overflow handler.");
    return true;
}

#if defined(__i386__)
// A record on the thread's chain of exception frames, for as long as it
// lives. It must lie on the stack, which is why it is an object of the
// guard's frame.
class FrameHandler {
public:
    FrameHandler()
        : next(firstFrame())
        , handler(onException)
    {
        asm volatile("movl %0, %%fs:0" : : "r"(this) : "memory");
    }
    // Also after a fault: frames that the library pushed lie on the stack
    // that the fault abandoned.
    ~FrameHandler() { asm volatile("movl %0, %%fs:0" : : "r"(next) : "memory"); }
    FrameHandler(const FrameHandler&) = delete;
    FrameHandler& operator=(const FrameHandler&) = delete;

private:
    static void* firstFrame()
    {
        void* frame = nullptr;
        asm volatile("movl %%fs:0, %0" : "=r"(frame));
        return frame;
    }

    // The system's layout of a record: the next one, then the handler.
    void* next;
    EXCEPTION_DISPOSITION (*handler)(EXCEPTION_RECORD*, void*, CONTEXT*, void*);
};
#endif

// Runs the call with the handler on this function's frame; false if a fault
// ended it. A fault resumes the thread just after the capture, with
// call.faulted set.
[[gnu::noinline]] bool completes(GuardedCall& call, void (*run)(const void*), const void* callable)
{
#if defined(__x86_64__)
    asm(".seh_handler %c0, @except" : : "i"(onException));
    // On x86-64 RtlCaptureContext records the state in which it returns to
    // its caller: the thread resumes here, just after the call.
    RtlCaptureContext(&call.resume);
#else
    // On x86 RtlCaptureContext records where its caller's caller resumes
    // (the return address and stack pointer of the caller's frame, taken
    // through ebp, which this function need not have) and may leave
    // ContextFlags as it was, so that continuing would restore nothing. The
    // resume point is captured here instead: the registers that calls keep,
    // the segments and flags, with the end of this statement as the
    // instruction; eax, ecx and edx, cleared in a resumed thread, are the
    // statement's to change.
    CONTEXT* captured = &call.resume;
    captured->ContextFlags = CONTEXT_FULL;
    asm volatile(
        "movl %%ebx, %c[ebx](%[captured])\n\t"
        "movl %%esi, %c[esi](%[captured])\n\t"
        "movl %%edi, %c[edi](%[captured])\n\t"
        "movl %%ebp, %c[ebp](%[captured])\n\t"
        "movl %%esp, %c[esp](%[captured])\n\t"
        "movl $1f, %c[eip](%[captured])\n\t"
        "movl %%cs, %%eax\n\tmovl %%eax, %c[cs](%[captured])\n\t"
        "movl %%ds, %%eax\n\tmovl %%eax, %c[ds](%[captured])\n\t"
        "movl %%es, %%eax\n\tmovl %%eax, %c[es](%[captured])\n\t"
        "movl %%fs, %%eax\n\tmovl %%eax, %c[fs](%[captured])\n\t"
        "movl %%gs, %%eax\n\tmovl %%eax, %c[gs](%[captured])\n\t"
        "movl %%ss, %%eax\n\tmovl %%eax, %c[ss](%[captured])\n\t"
        "pushfl\n\tpopl %c[eflags](%[captured])\n"
        "1:"
        : [captured] "+c"(captured)
        : [ebx] "i"(offsetof(CONTEXT, Ebx)), [esi] "i"(offsetof(CONTEXT, Esi)), [edi] "i"(offsetof(CONTEXT, Edi)),
        [ebp] "i"(offsetof(CONTEXT, Ebp)), [esp] "i"(offsetof(CONTEXT, Esp)), [eip] "i"(offsetof(CONTEXT, Eip)),
        [cs] "i"(offsetof(CONTEXT, SegCs)), [ds] "i"(offsetof(CONTEXT, SegDs)), [es] "i"(offsetof(CONTEXT, SegEs)),
        [fs] "i"(offsetof(CONTEXT, SegFs)), [gs] "i"(offsetof(CONTEXT, SegGs)), [ss] "i"(offsetof(CONTEXT, SegSs)),
        [eflags] "i"(offsetof(CONTEXT, EFlags))
        : "eax", "edx", "memory", "cc");
#endif
    if (call.faulted)
        return false;
    run(callable);
    return true;
}

// The call as this thread's innermost while it runs, however it ends.
class Entered {
public:
    explicit Entered(GuardedCall& call)
        : call(call)
    {
        call.enclosing = innermostCall();
        TlsSetValue(innermostSlot, &call);
    }
    ~Entered() { TlsSetValue(innermostSlot, call.enclosing); }
    Entered(const Entered&) = delete;
    Entered& operator=(const Entered&) = delete;

private:
    GuardedCall& call;
};

std::string moduleOf(const void* instruction)
{
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<const char*>(instruction), &module))
        return {};
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return {};
    const std::string file(path, length);
    return file.substr(file.find_last_of("\\/") + 1);
}

FaultReport reportOf(const EXCEPTION_RECORD& record)
{
    FaultReport report;
    report.instruction = reinterpret_cast<std::uintptr_t>(record.ExceptionAddress);
    report.module = moduleOf(record.ExceptionAddress);
    switch (record.ExceptionCode) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_IN_PAGE_ERROR:
        report.kind = record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION ? FaultReport::Kind::AccessViolation
                                                                         : FaultReport::Kind::BusError;
        // Information 0: 0 read, 1 write, 8 execution; information 1: the address.
        report.access = record.ExceptionInformation[0] == 1 ? FaultReport::Access::Write
            : record.ExceptionInformation[0] == 8           ? FaultReport::Access::Execute
                                                            : FaultReport::Access::Read;
        report.address = record.ExceptionInformation[1];
        break;
    case EXCEPTION_DATATYPE_MISALIGNMENT:
        report.kind = FaultReport::Kind::BusError;
        break;
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
        report.kind = FaultReport::Kind::DivisionByZero;
        break;
    case EXCEPTION_INT_OVERFLOW:
        report.kind = FaultReport::Kind::IntegerOverflow;
        break;
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
        report.kind = FaultReport::Kind::IllegalInstruction;
        break;
    case EXCEPTION_STACK_OVERFLOW:
        report.kind = FaultReport::Kind::StackOverflow;
        break;
    default:
        report.kind = FaultReport::Kind::FloatingPointError;
        break;
    }
    return report;
}

} // namespace

void ScopeLink::RunGuarded(void (*run)(const void*), const void* callable)
{
    static const bool setUpDone = setUp();
    (void)setUpDone;
    GuardedCall guarded;
    {
        const Entered entered(guarded);
#if defined(__i386__)
        const FrameHandler handler;
#endif
        if (completes(guarded, run, callable))
            return;
    }
    // The floating-point state as the library left it at the fault
    // (precision, rounding, exceptions unmasked) is not the program's.
    _fpreset();
    // The overflow used up the stack's guard page; without it back, the next
    // overflow would end the process.
    if (guarded.record.ExceptionCode == EXCEPTION_STACK_OVERFLOW && _resetstkoflw() == 0)
        throw std::runtime_error("After a stack overflow in the scope link library, its stack could not be restored.");
    throw LibraryFault(DescribeFault(reportOf(guarded.record)));
}
