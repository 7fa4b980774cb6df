/*
 * Runs an imitated scope as a program: program signals are blocked before the instrument's threads
 * start, then ServeProgram prints the port and waits, through poll, both on a signalfd for those
 * signals and on standard input for knob lines, answering each line on standard output.
 */
#include "InstrumentProgram.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

namespace {

sigset_t ProgramSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGUSR1);
    return signals;
}

} // namespace

void BlockProgramSignals()
{
    const sigset_t signals = ProgramSignals();
    // The mask is inherited by threads created afterwards, so these signals stay pending for the
    // signalfd instead of being delivered to a thread.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

bool IsPort(const std::string& text)
{
    // At most five digits, so stoi cannot overflow; "70000" passes the digit checks and fails the
    // range check.
    return !text.empty() && text.size() <= 5 && text.find_first_not_of("0123456789") == std::string::npos
        && std::stoi(text) <= 65535;
}

int ServeProgram(ScpiInstrument& instrument, const std::string& silencedBySigusr1)
{
    const sigset_t signals = ProgramSignals();
    const int signalled = signalfd(-1, &signals, 0);
    std::printf("%d\n", instrument.Port());
    std::fflush(stdout);

    pollfd waits[2] = {{signalled, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    std::string input;
    while (poll(waits, 2, -1) > 0) {
        if (waits[0].revents != 0) {
            signalfd_siginfo received{};
            // A short read or any signal other than SIGUSR1 ends serving with 0.
            if (read(signalled, &received, sizeof received) != sizeof received || received.ssi_signo != SIGUSR1)
                return 0;
            instrument.SilenceAt(silencedBySigusr1);
        }
        if (waits[1].revents == 0)
            continue;
        char buffer[256];
        const ssize_t length = read(STDIN_FILENO, buffer, sizeof buffer);
        if (length <= 0) {
            // A negative descriptor makes poll skip the entry, and signals are still read.
            waits[1].fd = -1; // the end of the input: serve on, unattended
            continue;
        }
        input.append(buffer, std::size_t(length));
        // Only complete lines are handled; a partial line waits in `input` for the rest.
        for (std::size_t end; (end = input.find('\n')) != std::string::npos; input.erase(0, end + 1)) {
            std::printf("%s\n", instrument.TurnKnob(input.substr(0, end)).c_str());
            std::fflush(stdout);
        }
    }
    return 0;
}
