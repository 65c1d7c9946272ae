#pragma once
#include <optional>
#include <string>

#include <gio/gio.h>

// Opening D-Bus connections with GDBus from an explicit address, so that no bus is ever
// auto-launched and tests can point a backend at a private bus.
namespace GioBus {
// A new connection to the message bus at `address`, authenticated and registered; null when
// the bus cannot be reached. The caller owns the reference.
GDBusConnection* connect(const std::string& address);
} // namespace GioBus
