// The messages between the sigrok module and its helper, as packets.
#include "HelperProtocol.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <type_traits>

namespace HelperProtocol {

namespace {

    // A reply's fixed part, followed by its text and its samples.
    struct ReplyHead {
        Outcome outcome = Outcome::failed;
        std::uint64_t sampleRate = 0;
        double span = 0;
        double bottom = 0;
        std::uint8_t hasKeptWindow = 0; // not bool: a byte from a helper gone wrong may be any
        KeptWindow keptWindow;
        std::uint32_t textBytes = 0;
        std::uint32_t samples = 0;
    };
    static_assert(std::is_trivially_copyable_v<Request> && std::is_trivially_copyable_v<ReplyHead>);
    static_assert(sizeof(ReplyHead) <= 256);

    bool SendPacket(int socket, const void* data, std::size_t size)
    {
        ssize_t sent = 0;
        do
            sent = send(socket, data, size, MSG_NOSIGNAL);
        while (sent < 0 && errno == EINTR);
        return sent == ssize_t(size);
    }

} // namespace

bool Send(int socket, const Request& request)
{
    return SendPacket(socket, &request, sizeof request);
}

bool Send(int socket, const Reply& reply)
{
    ReplyHead head;
    head.outcome = reply.outcome;
    head.sampleRate = reply.sampleRate;
    head.span = reply.span;
    head.bottom = reply.bottom;
    head.hasKeptWindow = reply.keptWindow.has_value() ? 1 : 0;
    head.keptWindow = reply.keptWindow.value_or(KeptWindow{});
    head.textBytes = std::uint32_t(std::min(reply.text.size(), textLimit));
    head.samples = std::uint32_t(std::min(reply.volts.size(), SampleSlots));
    std::vector<char> packet(sizeof head + head.textBytes + head.samples * sizeof(float));
    std::memcpy(packet.data(), &head, sizeof head);
    std::copy_n(reply.text.data(), head.textBytes, packet.data() + sizeof head);
    if (head.samples > 0) // an empty vector's data may be null, which memcpy may not take
        std::memcpy(packet.data() + sizeof head + head.textBytes, reply.volts.data(), head.samples * sizeof(float));
    return SendPacket(socket, packet.data(), packet.size());
}

bool Receive(int socket, std::vector<char>& packet)
{
    packet.resize(packetLimit + 1);
    ssize_t received = 0;
    do
        received = recv(socket, packet.data(), packet.size(), 0);
    while (received < 0 && errno == EINTR);
    if (received <= 0)
        return false;
    packet.resize(std::size_t(received)); // a packet cut short here is refused by Unpack
    return true;
}

bool Unpack(const std::vector<char>& packet, Request& request)
{
    if (packet.size() != sizeof request)
        return false;
    std::memcpy(&request, packet.data(), sizeof request);
    return true;
}

bool Unpack(const std::vector<char>& packet, Reply& reply)
{
    ReplyHead head;
    if (packet.size() < sizeof head)
        return false;
    std::memcpy(&head, packet.data(), sizeof head);
    if (head.textBytes > textLimit || head.samples > SampleSlots
        || packet.size() != sizeof head + head.textBytes + head.samples * sizeof(float))
        return false;
    reply.outcome = head.outcome;
    reply.sampleRate = head.sampleRate;
    reply.span = head.span;
    reply.bottom = head.bottom;
    reply.keptWindow.reset();
    if (head.hasKeptWindow != 0)
        reply.keptWindow = head.keptWindow;
    reply.text.assign(packet.data() + sizeof head, head.textBytes);
    reply.volts.resize(head.samples);
    if (head.samples > 0)
        std::memcpy(reply.volts.data(), packet.data() + sizeof head + head.textBytes, head.samples * sizeof(float));
    return true;
}

} // namespace HelperProtocol
