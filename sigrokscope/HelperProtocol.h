#pragma once

// What the sigrok module and its helper process (quorval-sigrok-helper) say
// to each other over their socket pair, one packet a message
// (SOCK_SEQPACKET): the module sends a request a call, and the helper
// answers it with one reply, after a note of a lost connection or a gone
// device if libsigrok logs one first. Both ends are built from the same
// sources, so the structures go as they are.

#include "CaptureSlots.h"
#include "CountMapping.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace HelperProtocol {

// The helper's file name, beside the module's, and the descriptor that its
// end of the socket pair has in it.
inline constexpr const char* helperName = "quorval-sigrok-helper";
inline constexpr int helperSocket = 3;

struct Request {
    enum class Kind : std::uint8_t { open, read };
    Kind kind = Kind::open;
    std::int32_t channel = 0;   // 1 or 2, to read
    std::int64_t allowedMs = 0; // what remains of the call's time
    bool hasKeptWindow = false; // the channel's window from its last read
    KeptWindow keptWindow;
};

enum class Outcome : std::uint8_t {
    opened,         // the device is open
    read,           // a channel was read
    openFailed,     // the device could not be found or opened; the text says why
    failed,         // the text says why
    connectionLost, // a note: libsigrok logged a send or receive that failed; the text is what it said
    deviceGone,     // a note: libusb found the USB device gone; the text is what libsigrok said
};

struct Reply {
    Outcome outcome = Outcome::failed;
    std::string text;
    std::uint64_t sampleRate = 0;
    double span = 0;
    double bottom = 0;
    std::optional<KeptWindow> keptWindow;
    std::vector<float> volts;
};

// The largest packet: a reply's fixed part, its text (cut to textLimit) and
// a record's samples.
inline constexpr std::size_t textLimit = 4096;
inline constexpr std::size_t packetLimit = 256 + textLimit + SampleSlots * sizeof(float);

// A packet as received: room for the largest and a byte more, so that a
// longer one shows; made once for all the packets of a connection, and not
// cleared between them.
struct Packet {
    std::unique_ptr<char[]> bytes = std::make_unique_for_overwrite<char[]>(packetLimit + 1);
    std::size_t size = 0;
};

// Sends one message; false if the other end is gone. Never raises SIGPIPE.
bool Send(int socket, const Request& request);
bool Send(int socket, const Reply& reply);

// Receives one packet, waiting for it; false at the end of the other's
// sending or a failure.
bool Receive(int socket, Packet& packet);

// Takes one packet as a message; false for a packet that is not one.
bool Unpack(const Packet& packet, Request& request);
bool Unpack(const Packet& packet, Reply& reply);

} // namespace HelperProtocol
