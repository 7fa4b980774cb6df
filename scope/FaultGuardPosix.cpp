// The fault guard on Linux: for the length of the call, handlers for the
// four fault signals, running on an alternate stack so that a stack overflow
// can be handled too. A handler jumps back to the guard, which throws.
#include "FaultGuard.h"

#include <csetjmp>
#include <csignal>
#include <dlfcn.h>
#include <ucontext.h>

#include <array>
#include <cstring>

namespace {

using ScopeLink::FaultReport;

constexpr std::array guardedSignals{SIGSEGV, SIGBUS, SIGFPE, SIGILL};

// A fault this close to the stack pointer is the stack running into the
// guard area below it.
constexpr std::uintptr_t stackReach = std::uintptr_t{64} * 1024;

// What the handler records; turning it into words waits until the handler
// has returned, since dladdr and allocation are not safe inside it.
struct RawFault {
    int signal = 0;
    int code = 0;
    std::uintptr_t address = 0;
    std::uintptr_t instruction = 0;
    std::uintptr_t stackPointer = 0;
    FaultReport::Access access = FaultReport::Access::Unknown;
    sigset_t mask{}; // the signal mask when the fault was raised
};

struct ActiveCall {
    sigjmp_buf resume{};
    RawFault fault;
};

// The call in progress, if any, and the actions it replaced. The library is
// called from the user-interface thread only, one call at a time.
thread_local ActiveCall* activeCall = nullptr;
std::array<struct sigaction, guardedSignals.size()> previousActions;

void restorePreviousAction(int signal)
{
    for (std::size_t i = 0; i < guardedSignals.size(); ++i)
        if (guardedSignals[i] == signal)
            sigaction(signal, &previousActions[i], nullptr);
}

// Where the fault was raised, and what the instruction did, as far as the
// processor tells; elsewhere than on x86 only the signal's own facts.
void recordContext(RawFault& fault, const ucontext_t& context)
{
    fault.mask = context.uc_sigmask;
#if defined(__x86_64__) || defined(__i386__)
#if defined(__x86_64__)
    constexpr int instructionRegister = REG_RIP, stackRegister = REG_RSP;
#else
    constexpr int instructionRegister = REG_EIP, stackRegister = REG_ESP;
#endif
    const greg_t* registers = context.uc_mcontext.gregs;
    fault.instruction = static_cast<std::uintptr_t>(registers[instructionRegister]);
    fault.stackPointer = static_cast<std::uintptr_t>(registers[stackRegister]);
    // The page-fault error code: bit 1 for a write, bit 4 for an
    // instruction fetch.
    if (fault.signal == SIGSEGV || fault.signal == SIGBUS) {
        const auto error = static_cast<std::uintptr_t>(registers[REG_ERR]);
        fault.access = (error & 0x10) ? FaultReport::Access::Execute
            : (error & 0x2)           ? FaultReport::Access::Write
                                      : FaultReport::Access::Read;
    }
#endif
}

void onFault(int signal, siginfo_t* info, void* context)
{
    ActiveCall* call = activeCall;
    // A fault on another thread, or a signal sent rather than raised by an
    // instruction, is not the library's: it gets the action it had. A fault
    // is raised again when the handler returns; a sent signal is sent again.
    if (call == nullptr || info->si_code <= 0) {
        restorePreviousAction(signal);
        if (info->si_code <= 0)
            raise(signal);
        return;
    }
    call->fault.signal = signal;
    call->fault.code = info->si_code;
    call->fault.address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    recordContext(call->fault, *static_cast<const ucontext_t*>(context));
    siglongjmp(call->resume, 1);
}

// Our handlers for exactly the length of one call: the actions in place
// before are back as soon as it ends, however it ends.
class HandlersInstalled {
public:
    explicit HandlersInstalled(ActiveCall& call)
    {
        struct sigaction action { };
        action.sa_sigaction = onFault;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < guardedSignals.size(); ++i)
            sigaction(guardedSignals[i], &action, &previousActions[i]);
        activeCall = &call;
    }
    ~HandlersInstalled()
    {
        activeCall = nullptr;
        for (std::size_t i = 0; i < guardedSignals.size(); ++i)
            sigaction(guardedSignals[i], &previousActions[i], nullptr);
    }
    HandlersInstalled(const HandlersInstalled&) = delete;
    HandlersInstalled& operator=(const HandlersInstalled&) = delete;
};

// A stack overflow leaves no stack to handle it on. The thread keeps an
// alternate stack that it already has (the sanitizers give it one);
// otherwise it gets this one, once.
void ensureAlternateStack()
{
    static bool ensured = false;
    if (ensured)
        return;
    ensured = true;
    stack_t current{};
    sigaltstack(nullptr, &current);
    if ((current.ss_flags & SS_DISABLE) == 0)
        return;
    alignas(16) static char alternateStack[64 * 1024];
    stack_t ours{};
    ours.ss_sp = alternateStack;
    ours.ss_size = sizeof alternateStack;
    sigaltstack(&ours, nullptr);
}

std::string moduleOf(std::uintptr_t instruction)
{
    Dl_info info{};
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the address comes from the fault
    if (dladdr(reinterpret_cast<void*>(instruction), &info) == 0 || info.dli_fname == nullptr)
        return {};
    const char* slash = std::strrchr(info.dli_fname, '/');
    return slash ? slash + 1 : info.dli_fname;
}

FaultReport reportOf(const RawFault& fault)
{
    FaultReport report;
    report.instruction = fault.instruction;
    report.module = moduleOf(fault.instruction);
    report.access = fault.access;
    report.address = fault.address;
    switch (fault.signal) {
    case SIGSEGV: {
        const std::uintptr_t distance = fault.address > fault.stackPointer ? fault.address - fault.stackPointer
                                                                           : fault.stackPointer - fault.address;
        report.kind = distance < stackReach ? FaultReport::Kind::StackOverflow : FaultReport::Kind::AccessViolation;
        break;
    }
    case SIGBUS:
        report.kind = FaultReport::Kind::BusError;
        break;
    case SIGFPE:
        report.kind = fault.code == FPE_INTDIV || fault.code == FPE_FLTDIV ? FaultReport::Kind::DivisionByZero
            : fault.code == FPE_INTOVF                                     ? FaultReport::Kind::IntegerOverflow
                                                                           : FaultReport::Kind::FloatingPointError;
        break;
    default:
        report.kind = FaultReport::Kind::IllegalInstruction;
        break;
    }
    return report;
}

} // namespace

void ScopeLink::CallGuarded(void (*call)(void*), void* context)
{
    ensureAlternateStack();
    ActiveCall guarded;
    {
        const HandlersInstalled installed(guarded);
        // No signal mask saved here, which would cost a system call on every
        // call: the fault path restores the mask that the handler recorded.
        if (sigsetjmp(guarded.resume, 0) == 0) {
            call(context);
            return;
        }
    }
    pthread_sigmask(SIG_SETMASK, &guarded.fault.mask, nullptr);
    throw ScopeLink::LibraryFault(DescribeFault(reportOf(guarded.fault)));
}
