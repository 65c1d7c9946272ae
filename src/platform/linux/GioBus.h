#pragma once
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <gio/gio.h>

// Opening D-Bus connections with GDBus from an explicit address, so that no bus is ever
// auto-launched and tests can point a backend at a private bus.
namespace GioBus {
// How long one caller waits for a bus to accept and answer a new connection. GDBus itself waits
// forever on a peer that accepts and never answers.
constexpr std::chrono::seconds kConnectLimit{5};

// Connects to one bus address on a helper thread, so that a caller waits at most `limit`. An
// attempt that runs out of time is told to give up and ends on its own; for `limit` after that,
// calls fail at once instead of queueing behind a bus that does not answer.
class Connector {
public:
    explicit Connector(std::string address, std::chrono::milliseconds limit = kConnectLimit);
    ~Connector(); // stop()s; no connect() may be running on another thread by then
    Connector(const Connector&) = delete;
    Connector& operator=(const Connector&) = delete;

    // A new connection, authenticated and registered, or null. The caller owns the reference.
    // Blocks for up to the limit: never call it on the main thread.
    GDBusConnection* connect();
    // Makes every waiting and later connect() return null at once. Any thread.
    void stop();

private:
    struct State;
    std::shared_ptr<State> state_;
};

// One connection to `address` within kConnectLimit, or null. Off the main thread only.
GDBusConnection* connect(const std::string& address);
} // namespace GioBus
