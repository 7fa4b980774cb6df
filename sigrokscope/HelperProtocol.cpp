// The messages between the sigrok module and its helper, as packets.
#include "HelperProtocol.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <numeric>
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

    // One packet of the pieces in turn, gathered by the kernel.
    bool SendPacket(int socket, std::initializer_list<iovec> pieces)
    {
        std::array<iovec, 3> parts{};
        std::copy(pieces.begin(), pieces.end(), parts.begin());
        msghdr message{};
        message.msg_iov = parts.data();
        message.msg_iovlen = pieces.size();
        const std::size_t size = std::accumulate(pieces.begin(), pieces.end(), std::size_t(0),
            [](std::size_t sum, const iovec& piece) { return sum + piece.iov_len; });
        ssize_t sent = 0;
        do
            sent = sendmsg(socket, &message, MSG_NOSIGNAL);
        while (sent < 0 && errno == EINTR);
        return sent == ssize_t(size);
    }

    iovec Piece(const void* data, std::size_t size)
    {
        return {const_cast<void*>(data), size}; // NOLINT(cppcoreguidelines-pro-type-const-cast): sendmsg only reads
    }

} // namespace

bool Send(int socket, const Request& request)
{
    return SendPacket(socket, {Piece(&request, sizeof request)});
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
    return SendPacket(socket,
        {Piece(&head, sizeof head), Piece(reply.text.data(), head.textBytes),
            Piece(reply.volts.data(), head.samples * sizeof(float))});
}

bool Receive(int socket, Packet& packet)
{
    ssize_t received = 0;
    do
        received = recv(socket, packet.bytes.get(), packetLimit + 1, 0);
    while (received < 0 && errno == EINTR);
    if (received <= 0)
        return false;
    packet.size = std::size_t(received); // a packet cut short here is refused by Unpack
    return true;
}

bool Unpack(const Packet& packet, Request& request)
{
    if (packet.size != sizeof request)
        return false;
    std::memcpy(&request, packet.bytes.get(), sizeof request);
    return true;
}

bool Unpack(const Packet& packet, Reply& reply)
{
    ReplyHead head;
    if (packet.size < sizeof head)
        return false;
    const char* bytes = packet.bytes.get();
    std::memcpy(&head, bytes, sizeof head);
    if (head.textBytes > textLimit || head.samples > SampleSlots
        || packet.size != sizeof head + head.textBytes + head.samples * sizeof(float))
        return false;
    reply.outcome = head.outcome;
    reply.sampleRate = head.sampleRate;
    reply.span = head.span;
    reply.bottom = head.bottom;
    reply.keptWindow.reset();
    if (head.hasKeptWindow != 0)
        reply.keptWindow = head.keptWindow;
    reply.text.assign(bytes + sizeof head, head.textBytes);
    reply.volts.resize(head.samples);
    if (head.samples > 0)
        std::memcpy(reply.volts.data(), bytes + sizeof head + head.textBytes, head.samples * sizeof(float));
    return true;
}

} // namespace HelperProtocol
