/*
 * Serves one imitation for other processes: it restarts itself under umockdev's preload library
 * when that is missing, blocks the stop signals, makes the scope, prints the testbed folder and
 * waits for SIGTERM or SIGINT.
 */
#include "ServeImitation.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

int ServeImitation(char* argv[], const std::function<std::unique_ptr<UsbImitation>()>& make)
{
    const char* preloaded = std::getenv("LD_PRELOAD");
    if (!preloaded || std::string(preloaded).find("libumockdev-preload") == std::string::npos) {
        // Prepends the library and keeps any existing preload; execv returns only on failure.
        const std::string preload = "libumockdev-preload.so.0" + (preloaded ? ":" + std::string(preloaded) : "");
        setenv("LD_PRELOAD", preload.c_str(), 1);
        execv("/proc/self/exe", argv);
        std::fprintf(stderr, "%s: cannot start itself under umockdev's preload library\n", argv[0]);
        return 1;
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    // Threads inherit the mask, so only sigwait receives these signals.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr); // before umockdev's threads start

    const std::unique_ptr<UsbImitation> scope = make();
    std::printf("%s\n", UsbImitation::TestbedFolder().c_str());
    std::fflush(stdout);
    int signal = 0;
    sigwait(&signals, &signal);
    return 0;
}
