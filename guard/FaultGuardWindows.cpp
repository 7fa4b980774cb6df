// The fault guard on Windows: an exception handler on the guarded call's own
// stack frame, so that the system asks it only after every frame of the
// library has had its turn: what the library handles itself stays its own.
// On a fault it does what an except block does: it unwinds the library's
// frames, each frame's handler called with EXCEPTION_UNWINDING (the
// library's finally blocks and lock releases run there), then resumes the
// thread at a point captured just before the call, as longjmp resumes where
// setjmp returned. MinGW-w64's GCC has no __try; the frame handler is
// registered by hand: on 32-bit Windows a record on the thread's chain of
// frames (fs:0), on 64-bit Windows the function's entry in the unwind tables
// (.seh_handler). A stack overflow alone goes through a vectored handler
// (see onStackOverflow).
#include "FaultGuard.h"
#include "FloatingPointControl.h"

#include <windows.h>

#include <malloc.h> // _resetstkoflw

#include <stdexcept>

namespace {

using ScopeLink::FaultReport;

// The registers that calls keep, the stack pointer and the instruction
// after the capture: what resumeAt needs to return from the capture a
// second time. The layout is the assembly's below.
struct ResumePoint {
#if defined(__x86_64__)
    std::uint64_t integer[10]; // rbx rbp rdi rsi r12 r13 r14 r15, rsp, rip
    std::uint8_t xmm[10][16];  // xmm6 to xmm15
#else
    std::uint32_t integer[6]; // ebx esi edi ebp, esp, eip
#endif
};

// The capture returns 0, and 1 when the thread resumes there. Declared as
// setjmp is, so that the compiler keeps nothing in a register or a spill
// slot across it that a second return would find changed.
extern "C" [[gnu::returns_twice]] int captureResumePoint(ResumePoint* point) asm("quorvalCaptureResumePoint");
extern "C" [[noreturn]] void resumeAt(const ResumePoint* point) asm("quorvalResumeAt");

#if defined(__x86_64__)
// Microsoft's x64 convention: the argument in rcx. quorvalResumeFromUnwind
// is where the unwind ends, with the resume point in rax.
asm(R"(
    .text
    .globl quorvalCaptureResumePoint
quorvalCaptureResumePoint:
    movq %rbx, 0(%rcx)
    movq %rbp, 8(%rcx)
    movq %rdi, 16(%rcx)
    movq %rsi, 24(%rcx)
    movq %r12, 32(%rcx)
    movq %r13, 40(%rcx)
    movq %r14, 48(%rcx)
    movq %r15, 56(%rcx)
    leaq 8(%rsp), %rdx
    movq %rdx, 64(%rcx)
    movq (%rsp), %rdx
    movq %rdx, 72(%rcx)
    movdqu %xmm6, 80(%rcx)
    movdqu %xmm7, 96(%rcx)
    movdqu %xmm8, 112(%rcx)
    movdqu %xmm9, 128(%rcx)
    movdqu %xmm10, 144(%rcx)
    movdqu %xmm11, 160(%rcx)
    movdqu %xmm12, 176(%rcx)
    movdqu %xmm13, 192(%rcx)
    movdqu %xmm14, 208(%rcx)
    movdqu %xmm15, 224(%rcx)
    xorl %eax, %eax
    ret

    .globl quorvalResumeFromUnwind
quorvalResumeFromUnwind:
    movq %rax, %rcx
    .globl quorvalResumeAt
quorvalResumeAt:
    movq 0(%rcx), %rbx
    movq 8(%rcx), %rbp
    movq 16(%rcx), %rdi
    movq 24(%rcx), %rsi
    movq 32(%rcx), %r12
    movq 40(%rcx), %r13
    movq 48(%rcx), %r14
    movq 56(%rcx), %r15
    movdqu 80(%rcx), %xmm6
    movdqu 96(%rcx), %xmm7
    movdqu 112(%rcx), %xmm8
    movdqu 128(%rcx), %xmm9
    movdqu 144(%rcx), %xmm10
    movdqu 160(%rcx), %xmm11
    movdqu 176(%rcx), %xmm12
    movdqu 192(%rcx), %xmm13
    movdqu 208(%rcx), %xmm14
    movdqu 224(%rcx), %xmm15
    movq 72(%rcx), %rdx
    movq 64(%rcx), %rsp
    movl $1, %eax
    jmp *%rdx
)");
extern "C" void resumeFromUnwind() asm("quorvalResumeFromUnwind");
#else
// cdecl: the argument on the stack. quorvalUnwindAndResume(frame, record,
// point) unwinds every frame handler above the record `frame` on fs:0 as
// an except block does, then resumes at `point`. RtlUnwind may change the
// registers that calls keep, hence the whole of it here, the point kept on
// the stack.
asm(R"(
    .text
    .globl quorvalCaptureResumePoint
quorvalCaptureResumePoint:
    movl 4(%esp), %eax
    movl %ebx, 0(%eax)
    movl %esi, 4(%eax)
    movl %edi, 8(%eax)
    movl %ebp, 12(%eax)
    leal 4(%esp), %ecx
    movl %ecx, 16(%eax)
    movl (%esp), %ecx
    movl %ecx, 20(%eax)
    xorl %eax, %eax
    ret

    .globl quorvalUnwindAndResume
quorvalUnwindAndResume:
    pushl $0
    pushl 12(%esp)
    pushl $1f
    pushl 16(%esp)
    call _RtlUnwind@16
1:
    movl 12(%esp), %ecx
    jmp 2f

    .globl quorvalResumeAt
quorvalResumeAt:
    movl 4(%esp), %ecx
2:
    movl 0(%ecx), %ebx
    movl 4(%ecx), %esi
    movl 8(%ecx), %edi
    movl 12(%ecx), %ebp
    movl 20(%ecx), %edx
    movl 16(%ecx), %esp
    movl $1, %eax
    jmp *%edx
)");
extern "C" [[noreturn]] void unwindAndResume(void* frame, EXCEPTION_RECORD* record, const ResumePoint* point) asm(
    "quorvalUnwindAndResume");
#endif

struct GuardedCall {
    ResumePoint resume{};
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
    case STATUS_FLOAT_MULTIPLE_FAULTS: // SSE exceptions, as 32-bit Windows reports them
    case STATUS_FLOAT_MULTIPLE_TRAPS:
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
    case EXCEPTION_STACK_OVERFLOW:
        return true;
    default:
        return false;
    }
}

// Called for an exception that no frame of the library handled, and as an
// unwind passes the frame (a C++ exception on its way out, say), which the
// guard lets go on once the call is no longer the innermost. For a fault it
// unwinds the library's frames down to its own and resumes the guarded
// call's thread after the capture; it does not return.
EXCEPTION_DISPOSITION onException(EXCEPTION_RECORD* record, void* frame, CONTEXT*, void* dispatch)
{
    GuardedCall* call = innermostCall();
    if ((record->ExceptionFlags & EXCEPTION_UNWIND) != 0) {
        // The call's frame unwound, by a longjmp or an exception of the
        // library's that goes from inside the call to a frame of the
        // library's outside it: its enclosing call is the innermost again.
        // Entered's destructor does the same, but on 32-bit Windows GCC's
        // destructors do not run on such an unwind, and a later fault would
        // resume into this dead frame. Frames are unwound innermost first,
        // so this frame's call is the innermost. The guard's own unwind,
        // which ends at this frame on 64-bit Windows, leaves the same as
        // Entered's destructor does after it.
        if (call != nullptr)
            TlsSetValue(innermostSlot, call->enclosing);
        return ExceptionContinueSearch;
    }
    if (!isFault(record->ExceptionCode) || call == nullptr)
        return ExceptionContinueSearch;
    call->record = *record;
#if defined(__x86_64__)
    // The unwind ends in this frame, at quorvalResumeFromUnwind, with the
    // resume point as its return value.
    CONTEXT unwound;
    RtlUnwindEx(frame, reinterpret_cast<void*>(resumeFromUnwind), record, &call->resume, &unwound,
        static_cast<DISPATCHER_CONTEXT*>(dispatch)->HistoryTable);
    return ExceptionContinueSearch; // not reached: the unwind does not return
#else
    (void)dispatch;
    unwindAndResume(frame, record, &call->resume);
#endif
}

// A stack overflow is the one fault taken before the library's own
// handlers: the system dispatches it on the little stack left below the
// guard page, too little to walk the library's frames to ours (Wine gives
// 4 KiB), and a library cannot go on from an overflow in any case. So no
// unwind: straight back to the resume point.
LONG CALLBACK onStackOverflow(EXCEPTION_POINTERS* exception)
{
    if (exception->ExceptionRecord->ExceptionCode != EXCEPTION_STACK_OVERFLOW)
        return EXCEPTION_CONTINUE_SEARCH;
    GuardedCall* call = innermostCall();
    if (call == nullptr)
        return EXCEPTION_CONTINUE_SEARCH;
    call->record = *exception->ExceptionRecord;
    resumeAt(&call->resume);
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
    // After a fault too: the unwind has left this record first; a stack
    // overflow, which is not unwound, leaves the library's.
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
// ended it, which resumes the thread at the capture a second time.
[[gnu::noinline]] bool completes(GuardedCall& call, void (*run)(const void*), const void* callable)
{
#if defined(__x86_64__)
    asm(".seh_handler %c0, @except, @unwind" : : "i"(onException));
#else
    const FrameHandler handler;
#endif
    if (captureResumePoint(&call.resume) != 0)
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
    case STATUS_FLOAT_MULTIPLE_FAULTS:
        report.kind = FaultReport::Kind::SseFloatingPointFault;
        break;
    case STATUS_FLOAT_MULTIPLE_TRAPS:
        report.kind = FaultReport::Kind::SseFloatingPointTrap;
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
    const FloatingPointControl callers;
    GuardedCall guarded;
    {
        const Entered entered(guarded);
        if (completes(guarded, run, callable)) {
            const auto pending = FloatingPointControl::takePendingX87Exception();
            if (!pending)
                return;
            // Reported as Windows reports the trap it would have raised.
            guarded.record.ExceptionCode
                = pending->divisionByZero ? EXCEPTION_FLT_DIVIDE_BY_ZERO : EXCEPTION_FLT_INVALID_OPERATION;
            guarded.record.ExceptionAddress = reinterpret_cast<void*>(pending->instruction);
        }
    }
    FloatingPointControl::resetX87();
    // The overflow used up the stack's guard page; without it back, the next
    // overflow would end the process.
    if (guarded.record.ExceptionCode == EXCEPTION_STACK_OVERFLOW && _resetstkoflw() == 0)
        throw std::runtime_error("After a stack overflow in the scope link library, its stack could not be restored.");
    throw LibraryFault(DescribeFault(reportOf(guarded.record)));
}
