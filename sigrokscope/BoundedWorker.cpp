#include "BoundedWorker.h"

#include <csignal>
#include <ctime>

void BlockSigpipe()
{
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

void TakePendingSigpipe()
{
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigset_t pending;
    const timespec now{};
    while (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1
        && sigtimedwait(&pipe, nullptr, &now) == SIGPIPE) { }
}

std::string Milliseconds(std::chrono::steady_clock::duration duration)
{
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count()) + " ms";
}
