// The fault guard on Windows. MinGW-w64's GCC has no __try, so a vectored
// exception handler, registered for the length of the call, takes the
// structured exception first. It resumes the thread in the guard with the
// register context captured just before the call, much as a longjmp would,
// but through the system's own way out of an exception (continue execution
// with a changed context), so the dispatcher is left cleanly on both 32-bit
// and 64-bit Windows.
#include "FaultGuard.h"

#include <windows.h>

#include <malloc.h> // _resetstkoflw

namespace {

using ScopeLink::FaultReport;

struct ActiveCall {
    CONTEXT resume{};
    DWORD thread = 0;
    volatile LONG faulted = 0;
    EXCEPTION_RECORD record{};
};

// The call in progress. The library is called from the user-interface
// thread only, one call at a time.
ActiveCall* volatile activeCall = nullptr;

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

LONG CALLBACK onException(EXCEPTION_POINTERS* exception)
{
    ActiveCall* call = activeCall;
    if (call == nullptr || call->thread != GetCurrentThreadId() || !isFault(exception->ExceptionRecord->ExceptionCode))
        return EXCEPTION_CONTINUE_SEARCH;
    call->record = *exception->ExceptionRecord;
    call->faulted = 1;
    *exception->ContextRecord = call->resume;
    return EXCEPTION_CONTINUE_EXECUTION;
}

// The handler for exactly the length of one call, however it ends.
class HandlerInstalled {
public:
    explicit HandlerInstalled(ActiveCall& call)
        : handler(AddVectoredExceptionHandler(1, onException))
    {
        call.thread = GetCurrentThreadId();
        activeCall = &call;
    }
    ~HandlerInstalled()
    {
        activeCall = nullptr;
        RemoveVectoredExceptionHandler(handler);
    }
    HandlerInstalled(const HandlerInstalled&) = delete;
    HandlerInstalled& operator=(const HandlerInstalled&) = delete;

private:
    void* handler;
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

void ScopeLink::CallGuarded(void (*call)(void*), void* context)
{
    ActiveCall guarded;
#if defined(__i386__)
    // 32-bit code chains its exception frames from the thread block (fs:0);
    // frames that the library pushed lie on the stack that a fault abandons.
    void* frames = nullptr;
    asm volatile("movl %%fs:0, %0" : "=r"(frames));
#endif
    {
        const HandlerInstalled installed(guarded);
        // A fault resumes the thread here, with the registers as they are now
        // and guarded.faulted set.
        RtlCaptureContext(&guarded.resume);
        if (!guarded.faulted) {
            call(context);
            return;
        }
    }
#if defined(__i386__)
    asm volatile("movl %0, %%fs:0" : : "r"(frames) : "memory");
#endif
    // The overflow used up the stack's guard page; without it back, the next
    // overflow would end the process.
    if (guarded.record.ExceptionCode == EXCEPTION_STACK_OVERFLOW)
        _resetstkoflw();
    throw ScopeLink::LibraryFault(DescribeFault(reportOf(guarded.record)));
}
