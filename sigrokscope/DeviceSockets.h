#pragma once

// The device's raw TCP connection as the helper process holds it.
// libsigrok's raw TCP transport (scpi_tcp.c, libsigrok 0.5.2) takes the end
// of the stream that a device which closed the connection gives for an empty
// answer, and logs nothing of it: a driver that sends nothing more after it
// (lecroy-xstream) then fails for a nonsense answer, or waits for a block
// until its timeout again and again. So the module looks at the socket.

#include <string>
#include <vector>

// This process's TCP sockets connected to the address that `connection`
// names ("tcp-raw/HOST/PORT" or "tcp-rigol/HOST/PORT"); none for another
// kind of connection.
std::vector<int> SocketsTo(const std::string& connection);

// Whether the device closed the connection of any of these sockets.
bool ClosedByTheDevice(const std::vector<int>& sockets);
