#pragma once

// The sigrok module's side of its helper process, quorval-sigrok-helper,
// which does the module's libsigrok work: starting it, talking to it over a
// socket pair, and ending it.

#include "HelperProtocol.h"

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

class HelperProcess {
public:
    using Clock = std::chrono::steady_clock;

    HelperProcess() = default;
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;
    // Ends it as End does, with at most `endWait` for it.
    ~HelperProcess();

    // Starts the helper from beside the module with `arguments`. It gets the
    // environment as it is now, its end of the socket pair, the standard
    // error, and no other descriptor; the program's own end is closed on
    // exec, and no signal disposition of the program's changes. Throws
    // std::runtime_error saying why it cannot be started.
    void Start(const std::vector<std::string>& arguments);
    bool Running() const { return pid > 0; }

    // Sends the request; false if the helper is gone.
    bool Send(const HelperProtocol::Request& request);

    enum class Received { message, ended, late };
    // Waits until `deadline` for the helper's next message: `message`, or
    // `ended` if it closed its end (it ended, or is ending), or `late`.
    Received Receive(HelperProtocol::Reply& reply, Clock::time_point deadline);

    // Its resident memory, from /proc; 0 if that cannot be read.
    std::size_t ResidentBytes() const;

    // Kills it (SIGKILL) and reaps it.
    void Kill();
    // Reaps a helper that closed its end, killing it if it has not ended by
    // `deadline`: how it ended ("SIGABRT", "exit status 1"), or "" where the
    // program ignores SIGCHLD and the kernel reaped it.
    std::string Reap(Clock::time_point deadline);
    // Closes the socket, on which the helper closes its device and exits,
    // and reaps it, killing it if it has not ended by `deadline`.
    void End(Clock::time_point deadline);

    // How long the destructor waits for the helper to close its device.
    static constexpr Clock::duration endWait = std::chrono::seconds(1);

private:
    void CloseSocket();

    pid_t pid = -1;
    int socket = -1;
    int statm = -1; // /proc/PID/statm, open while the helper runs: one read a call
    HelperProtocol::Packet packet;
};
