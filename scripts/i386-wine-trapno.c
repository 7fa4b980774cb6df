/* Preloaded into Wine's 32-bit processes under qemu-i386 (scripts/i386-wine).
 * qemu's user-mode emulator can leave the trap number of the signal context
 * at -1, and Wine's i386 signal handlers tell the kinds of fault apart by it:
 * without it a null write arrives as an illegal instruction. This wraps the
 * handlers installed for the fault signals and, where the trap number is -1,
 * fills it from what siginfo says, as the kernel would have, before Wine's
 * handler runs.
 *
 * Built for i386 without a 32-bit C library or its headers:
 *   gcc -m32 -nostdlib -shared -fPIC -O2 -o trapno.so i386-wine-trapno.c
 * hence the i386 layouts below, and dlsym resolved from the C library already
 * in the process. */

enum {
    sigIll = 4,
    sigTrap = 5,
    sigBus = 7,
    sigFpe = 8,
    sigSegv = 11,
    saSiginfo = 4,
    siKernel = 0x80, /* si_code of a general protection fault */
    fpeIntDiv = 1,
    fpeIntOvf = 2,
    busAdrAln = 1,
    trapBrkpt = 1,
    trapTrace = 2,
    regTrapno = 12, /* in the i386 mcontext's general registers */
};

/* The processor's exception numbers. */
enum {
    trapDivide = 0,
    trapDebug = 1,
    trapBreakpoint = 3,
    trapOverflow = 4,
    trapInvalidOpcode = 6,
    trapProtection = 13,
    trapPageFault = 14,
    trapFloatingPoint = 16,
    trapAlignment = 17,
};

typedef struct {
    int signo;
    int errno_;
    int code;
} SignalInfo;

typedef struct {
    unsigned long flags;
    void* link;
    void* stackPointer;
    int stackFlags;
    unsigned long stackSize;
    long registers[19];
} SignalContext;

typedef void (*Handler)(int, SignalInfo*, SignalContext*);

typedef struct {
    Handler handler;
    unsigned long mask[32];
    int flags;
    void (*restorer)(void);
} Action;

extern void* dlsym(void* module, const char* name);
#define nextModule ((void*)-1L)

static Handler handlers[32];

static long trapOf(const SignalInfo* info)
{
    switch (info->signo) {
    case sigSegv:
        return info->code == siKernel ? trapProtection : trapPageFault;
    case sigIll:
        return trapInvalidOpcode;
    case sigFpe:
        return info->code == fpeIntDiv ? trapDivide : info->code == fpeIntOvf ? trapOverflow : trapFloatingPoint;
    case sigBus:
        return info->code == busAdrAln ? trapAlignment : trapPageFault;
    default:
        return info->code == trapTrace ? trapDebug : trapBreakpoint;
    }
}

static void fillTrapNumber(int signal, SignalInfo* info, SignalContext* context)
{
    if (context->registers[regTrapno] == -1)
        context->registers[regTrapno] = trapOf(info);
    handlers[signal](signal, info, context);
}

static int isFaultSignal(int signal)
{
    return signal == sigSegv || signal == sigIll || signal == sigFpe || signal == sigBus || signal == sigTrap;
}

int sigaction(int signal, const Action* action, Action* previous)
{
    static int (*realSigaction)(int, const Action*, Action*);
    if (!realSigaction)
        realSigaction = (int (*)(int, const Action*, Action*))dlsym(nextModule, "sigaction");
    const Handler before = isFaultSignal(signal) ? handlers[signal] : 0;
    int result;
    if (action && isFaultSignal(signal) && (action->flags & saSiginfo) && (unsigned long)action->handler > 1
        && action->handler != fillTrapNumber) { /* not SIG_DFL, SIG_IGN or ours */
        Action wrapped = *action;
        wrapped.handler = fillTrapNumber;
        result = realSigaction(signal, &wrapped, previous);
        if (result == 0)
            handlers[signal] = action->handler;
    } else {
        result = realSigaction(signal, action, previous);
    }
    if (result == 0 && previous && previous->handler == fillTrapNumber)
        previous->handler = before;
    return result;
}
