// The fault guard on Linux. Handlers for the four fault signals are
// installed once, on first use, and stay. Each thread keeps a chain of the
// guarded calls it is inside: a fault raised in one jumps back to the
// innermost, which throws; any other signal goes on to the action that was
// there before the guard. Each thread that calls gets an alternate signal
// stack, so that a stack overflow can be handled too.
#include "FaultGuard.h"
#include "FloatingPointControl.h"

#include <csetjmp>
#include <csignal>
#include <dlfcn.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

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
};

struct GuardedCall {
    sigjmp_buf resume{};
    RawFault fault;
    GuardedCall* enclosing = nullptr;
};

// The innermost guarded call of this thread. Initial-exec, so that the
// handler reads it with a plain load, never through a lazy allocation.
[[gnu::tls_model("initial-exec")]] thread_local GuardedCall* innermostCall = nullptr;

// The actions in place before the guard's, written once before its handlers
// are installed.
std::array<struct sigaction, guardedSignals.size()> previousActions;

const struct sigaction& previousAction(int signal)
{
    std::size_t i = 0;
    while (guardedSignals[i] != signal)
        ++i;
    return previousActions[i];
}

// Where the fault was raised, and what the instruction did, as far as the
// processor tells; elsewhere than on x86 only the signal's own facts.
void recordContext(RawFault& fault, const ucontext_t& context)
{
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
#else
    (void)fault;
    (void)context;
#endif
}

// The signal as it would have gone without the guard.
void passOn(int signal, siginfo_t* info, void* context)
{
    const struct sigaction& previous = previousAction(signal);
    const bool sent = info->si_code <= 0;
    if (previous.sa_handler == SIG_IGN && sent)
        return;
    if (previous.sa_handler == SIG_DFL || previous.sa_handler == SIG_IGN) {
        // A fault raised again with the default action ends the process
        // with its own signal and core dump (the kernel does not let a
        // raised fault be ignored); a sent signal is sent again.
        sigaction(signal, &previous, nullptr);
        if (sent)
            raise(signal);
        return;
    }
    if (previous.sa_flags & SA_RESETHAND) {
        struct sigaction reset { };
        reset.sa_handler = SIG_DFL;
        sigaction(signal, &reset, nullptr);
    }
    // The mask the kernel would have set for it.
    sigset_t mask = previous.sa_mask;
    if (!(previous.sa_flags & SA_NODEFER))
        sigaddset(&mask, signal);
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &mask, &before);
    if (previous.sa_flags & SA_SIGINFO)
        previous.sa_sigaction(signal, info, context);
    else
        previous.sa_handler(signal);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void onFault(int signal, siginfo_t* info, void* context)
{
    GuardedCall* call = innermostCall;
    // Raised by an instruction (a sent signal has a code of 0 or below)
    // inside a guarded call: the library's fault.
    if (call == nullptr || info->si_code <= 0) {
        passOn(signal, info, context);
        return;
    }
    call->fault.signal = signal;
    call->fault.code = info->si_code;
    call->fault.address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    recordContext(call->fault, *static_cast<const ucontext_t*>(context));
    siglongjmp(call->resume, 1);
}

[[noreturn]] void failed(const char* what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

// SA_NODEFER: the handler leaves the mask as it was, so the jump out of it
// has no mask to restore.
bool installHandlers()
{
    struct sigaction action { };
    action.sa_sigaction = onFault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < guardedSignals.size(); ++i)
        if (sigaction(guardedSignals[i], &action, &previousActions[i]) != 0)
            failed("The fault guard could not install its signal handler");
    return true;
}

// A stack overflow leaves no stack to handle it on. A thread keeps an
// alternate stack that it already has (the sanitizers give one); otherwise
// it gets its own, with a guard page below, for as long as it runs.
class AlternateStack {
public:
    AlternateStack()
    {
        stack_t current{};
        if (sigaltstack(nullptr, &current) != 0)
            failed("The fault guard could not look up the alternate signal stack");
        if ((current.ss_flags & SS_DISABLE) == 0)
            return;
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        mappingSize = page + stackSize;
        mapping = mmap(nullptr, mappingSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (mapping == MAP_FAILED)
            failed("The fault guard could not map an alternate signal stack");
        stack_t ours{};
        ours.ss_sp = static_cast<char*>(mapping) + page;
        ours.ss_size = stackSize;
        if (mprotect(mapping, page, PROT_NONE) != 0 || sigaltstack(&ours, nullptr) != 0) {
            const int error = errno;
            munmap(mapping, mappingSize);
            errno = error;
            failed("The fault guard could not set up an alternate signal stack");
        }
    }
    ~AlternateStack()
    {
        if (mapping == nullptr)
            return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
        munmap(mapping, mappingSize);
    }
    AlternateStack(const AlternateStack&) = delete;
    AlternateStack& operator=(const AlternateStack&) = delete;

private:
    static constexpr std::size_t stackSize = std::size_t{64} * 1024;
    void* mapping = nullptr;
    std::size_t mappingSize = 0;
};

// The call as this thread's innermost while it runs, however it ends.
class Entered {
public:
    explicit Entered(GuardedCall& call)
        : call(call)
    {
        call.enclosing = innermostCall;
        innermostCall = &call;
    }
    ~Entered() { innermostCall = call.enclosing; }
    Entered(const Entered&) = delete;
    Entered& operator=(const Entered&) = delete;

private:
    GuardedCall& call;
};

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

void ScopeLink::RunGuarded(void (*run)(const void*), const void* callable)
{
    static const bool installed = installHandlers();
    thread_local const AlternateStack alternateStack;
    (void)installed;
    (void)alternateStack;

    // The jump out of the handler leaves the floating-point state that the
    // kernel gave the handler, not the caller's.
    const FloatingPointControl callers;
    GuardedCall guarded;
    {
        const Entered entered(guarded);
        // Without the mask, which would cost a system call each time: the
        // handler leaves it as it is.
        if (sigsetjmp(guarded.resume, 0) == 0) {
            run(callable);
            const auto pending = FloatingPointControl::takePendingX87Exception();
            if (!pending)
                return;
            // Reported as the kernel reports the trap it would have raised.
            guarded.fault.signal = SIGFPE;
            guarded.fault.code = pending->divisionByZero ? FPE_FLTDIV : FPE_FLTINV;
            guarded.fault.instruction = pending->instruction;
        }
    }
    throw LibraryFault(DescribeFault(reportOf(guarded.fault)));
}
