#pragma once
#include <chrono>
#include <string>

// Whether a D-Bus daemon answers at `address` within `timeout`. A bus that accepts connections
// and never answers would otherwise hold up any caller that joins it synchronously (Qt's tray and
// accessibility code, our own item) for minutes.
//
// The entries of the address list are tried in order, as a client does: a Unix socket (path= or
// abstract=) or a TCP or nonce-TCP port on a numeric host or localhost is connected to, and the
// daemon must answer the authentication request. An entry of any other form (a host name to look
// up, unixexec:, systemd:, an address only a server can use, ...) cannot be probed without the
// risks the probe exists to avoid: it is let through, and the real connection decides.
namespace BusProbe {
bool answers(const std::string& address, std::chrono::milliseconds timeout);
} // namespace BusProbe
