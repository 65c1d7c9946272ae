#pragma once
#include <chrono>
#include <string>

// Whether a D-Bus daemon answers at `address` within `timeout`: the first unix: entry of the
// address is connected to and the daemon must answer the authentication request. A bus that
// accepts connections and never answers would otherwise hold up any caller that joins it
// synchronously (Qt's tray and accessibility code, our own item) for minutes.
namespace BusProbe {
bool answers(const std::string& address, std::chrono::milliseconds timeout);
} // namespace BusProbe
