// The device's raw TCP connection, found among the process's sockets by its
// peer's address.
#include "DeviceSockets.h"

#include <dirent.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

namespace {

// Whether both addresses are the same host and port.
bool SameAddress(const sockaddr_storage& peer, const addrinfo& address)
{
    // Addresses of different families never match, even when both name the same host.
    if (peer.ss_family != address.ai_family)
        return false;
    if (peer.ss_family == AF_INET) {
        const auto& one = reinterpret_cast<const sockaddr_in&>(peer);
        const auto* other = reinterpret_cast<const sockaddr_in*>(address.ai_addr);
        // Both ports and addresses are compared as stored, in network byte order, so no conversion
        // is needed.
        return one.sin_port == other->sin_port && one.sin_addr.s_addr == other->sin_addr.s_addr;
    }
    if (peer.ss_family == AF_INET6) {
        const auto& one = reinterpret_cast<const sockaddr_in6&>(peer);
        const auto* other = reinterpret_cast<const sockaddr_in6*>(address.ai_addr);
        // Only the port and the 16-byte address are compared; flow information and scope id are
        // ignored.
        return one.sin6_port == other->sin6_port
            && std::memcmp(&one.sin6_addr, &other->sin6_addr, sizeof one.sin6_addr) == 0;
    }
    return false;
}

} // namespace

std::vector<int> SocketsTo(const std::string& connection)
{
    std::vector<int> found;
    // "tcp-raw/HOST/PORT", as libsigrok's raw TCP transports take it.
    const std::size_t first = connection.find('/');
    // Without any '/', first is npos and first + 1 wraps to 0, so second is npos too and nothing
    // is found; "tcp-raw/HOST/5025" gives host "HOST" and port "5025".
    const std::size_t second = connection.find('/', first + 1);
    const std::string kind = connection.substr(0, first);
    if ((kind != "tcp-raw" && kind != "tcp-rigol") || second == std::string::npos)
        return found;
    const std::string host = connection.substr(first + 1, second - first - 1);
    const std::string port = connection.substr(second + 1);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* addresses = nullptr;
    // A host that does not resolve yields no sockets rather than a failure.
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &addresses) != 0)
        return found;
    if (DIR* descriptors = opendir("/proc/self/fd")) {
        while (const dirent* entry = readdir(descriptors)) {
            char* end = nullptr;
            // Entries "." and ".." leave end at the name's start and are skipped below; the
            // directory's own descriptor is no socket, so fstat filters it out.
            const long number = std::strtol(entry->d_name, &end, 10);
            struct stat status { };
            sockaddr_storage peer{};
            socklen_t length = sizeof peer;
            if (*end != '\0' || end == entry->d_name || fstat(int(number), &status) != 0 || !S_ISSOCK(status.st_mode)
                || getpeername(int(number), reinterpret_cast<sockaddr*>(&peer), &length) != 0)
                continue;
            for (const addrinfo* address = addresses; address; address = address->ai_next)
                if (SameAddress(peer, *address)) {
                    found.push_back(int(number));
                    break;
                }
        }
        closedir(descriptors);
    }
    freeaddrinfo(addresses);
    return found;
}

bool ClosedByTheDevice(const std::vector<int>& sockets)
{
    for (const int socket : sockets) {
        // A timeout of 0 only looks and never waits; POLLRDHUP reports that the peer shut down its
        // sending side, while POLLHUP and POLLERR are reported even unasked.
        pollfd state{socket, POLLRDHUP, 0};
        if (poll(&state, 1, 0) == 1 && (state.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0)
            return true;
    }
    return false;
}
