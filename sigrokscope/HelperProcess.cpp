// Starting, talking to and ending the sigrok module's helper process.
#include "HelperProcess.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The module's folder, with its trailing slash: the helper is installed
// beside the module. A test program that has the module's code linked in
// finds it beside itself, where the build puts both.
std::string OwnFolder()
{
    Dl_info info{};
    std::string path;
    if (dladdr(reinterpret_cast<void*>(&OwnFolder), &info) != 0 && info.dli_fname && info.dli_fname[0] == '/')
        path = info.dli_fname;
    else
        path = std::filesystem::read_symlink("/proc/self/exe").string(); // a program names itself as it was started
    return path.substr(0, path.rfind('/') + 1);
}

// How a process ended, from its wait status.
std::string HowItEnded(int status)
{
    if (WIFSIGNALED(status)) {
        const char* name = sigabbrev_np(WTERMSIG(status));
        return name ? std::string("SIG") + name : "signal " + std::to_string(WTERMSIG(status));
    }
    return "exit status " + std::to_string(WEXITSTATUS(status));
}

} // namespace

HelperProcess::~HelperProcess()
{
    End(Clock::now() + endWait);
}

void HelperProcess::Start(const std::vector<std::string>& arguments)
{
    const std::string path = OwnFolder() + HelperProtocol::helperName;
    int ends[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
        throw std::runtime_error(std::string("the helper cannot be started: socketpair failed: ") + strerror(errno));

    // dup2 onto the helper's descriptor clears its close-on-exec flag, also
    // where it has that number already.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], HelperProtocol::helperSocket);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, HelperProtocol::helperSocket + 1);
    // The helper starts with the default disposition of every signal and
    // none blocked, whatever the program's thread had.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<std::string> words{path};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv(words.size() + 1, nullptr);
    std::transform(words.begin(), words.end(), argv.begin(), [](std::string& word) { return word.data(); });
    const int failed = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(ends[1]);
    if (failed != 0) {
        pid = -1;
        close(ends[0]);
        throw std::runtime_error("its helper " + path + " cannot be started: " + strerror(failed));
    }
    socket = ends[0];
    statm = open(("/proc/" + std::to_string(pid) + "/statm").c_str(), O_RDONLY | O_CLOEXEC);
}

bool HelperProcess::Send(const HelperProtocol::Request& request)
{
    return socket >= 0 && HelperProtocol::Send(socket, request);
}

HelperProcess::Received HelperProcess::Receive(HelperProtocol::Reply& reply, Clock::time_point deadline)
{
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return Received::late;
        pollfd wait{socket, POLLIN, 0};
        const int ready = poll(&wait, 1, int(std::min<std::int64_t>(left.count(), 60'000)));
        if (ready < 0 && errno != EINTR)
            return Received::ended;
        if (ready <= 0)
            continue;
        // A packet that is no message comes from no helper of ours.
        if (!HelperProtocol::Receive(socket, packet) || !HelperProtocol::Unpack(packet, reply))
            return Received::ended;
        return Received::message;
    }
}

// "SIZE RESIDENT SHARED ...", in pages, made anew at each read from its start.
std::size_t HelperProcess::ResidentBytes() const
{
    std::array<char, 128> text{};
    const ssize_t length = statm >= 0 ? pread(statm, text.data(), text.size() - 1, 0) : -1;
    if (length <= 0)
        return 0;
    const char* resident = std::strchr(text.data(), ' ');
    if (!resident)
        return 0;
    return std::strtoull(resident, nullptr, 10) * std::size_t(sysconf(_SC_PAGESIZE));
}

void HelperProcess::Kill()
{
    if (pid <= 0)
        return;
    kill(pid, SIGKILL);
    Reap(Clock::now());
}

std::string HelperProcess::Reap(Clock::time_point deadline)
{
    CloseSocket();
    if (statm >= 0)
        close(statm);
    statm = -1;
    if (pid <= 0)
        return "";
    // By its pid alone: the program may reap its own children, or ignore
    // SIGCHLD, in which case the kernel reaps it and waitpid says ECHILD.
    int status = 0;
    pid_t reaped = 0;
    while ((reaped = waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(2ms);
    if (reaped == 0) {
        kill(pid, SIGKILL);
        while ((reaped = waitpid(pid, &status, 0)) < 0 && errno == EINTR) { }
    }
    pid = -1;
    return reaped > 0 ? HowItEnded(status) : "";
}

void HelperProcess::End(Clock::time_point deadline)
{
    CloseSocket();
    Reap(deadline);
}

void HelperProcess::CloseSocket()
{
    if (socket >= 0)
        close(socket);
    socket = -1;
}
