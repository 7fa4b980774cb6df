#pragma once

// The umockdev testbed in which the port scopes are imitated: a serial port
// (a pseudo-terminal, which libserialport takes only as a tty that /sys
// lists) and a parallel port (ppdev). umockdev's preload library serves the
// testbed's /sys, /dev and /proc to the process and its children. One
// testbed for the process, made at the first call and removed at the
// process's end; it must exist before libsigrok starts (before a
// SigrokDevice's first call).
#include <functional>
#include <optional>
#include <string>

typedef struct _UMockdevIoctlClient UMockdevIoctlClient;

namespace PortTestbed {

// The testbed's folder, UMOCKDEV_DIR for a process under the preload.
std::string Folder();

// Adds devices, in umockdev-record's words (umockdev_testbed_add_from_string).
void Add(const std::string& description);
// Removes the device at `syspath` ("/sys/devices/...") and its `node`
// ("/dev/ttyS0"), whose ioctls are no longer handled.
void Remove(const std::string& syspath, const std::string& node);

// What an ioctl returns: its value, and errno when that is -1.
struct IoctlResult {
    long value;
    int error;
};
// Answers an ioctl on a node, or leaves it (nullopt) to be done on the node
// itself, as the kernel would (a pseudo-terminal's own terminal requests).
using IoctlHandler = std::function<std::optional<IoctlResult>(UMockdevIoctlClient* client)>;
// Sends the ioctls on `node` ("/dev/ttyS0") to `handler`, on umockdev's
// thread, until the node is removed. Called before the node is added, so
// that no request reaches it unhandled.
void HandleIoctls(const std::string& node, IoctlHandler handler);

// The master end of a node that umockdev made a pseudo-terminal; the
// testbed keeps it.
int TerminalOf(const std::string& node);

// The `length` bytes at `offset` of an ioctl's argument, which the client's
// process sees as changed once the ioctl completes; null when the argument
// does not hold them.
unsigned char* Argument(UMockdevIoctlClient* client, std::size_t offset, std::size_t length);

} // namespace PortTestbed
