#pragma once
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>

#include "core/Subprocess.h"

// A private dbus-daemon for one test: its own configuration (no service activation, so nothing
// of the machine is started), stopped when the object goes.
class PrivateBus {
public:
    // `listen`: the daemon's listening addresses, with "%DIR%" standing for a private folder of
    // the bus; by default a Unix socket in that folder. Over TCP, clients may also authenticate
    // anonymously, since the peer's user cannot be known there.
    explicit PrivateBus(const std::vector<std::string>& listen = {});
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Empty when the daemon could not be started.
    const std::string& address() const { return address_; }

private:
    std::filesystem::path dir_;
    std::string address_;
    Subprocess daemon_;
};

// A GLib main loop on its own thread, for test services that answer method calls.
class GioLoopThread {
public:
    GioLoopThread();
    ~GioLoopThread();
    GioLoopThread(const GioLoopThread&) = delete;
    GioLoopThread& operator=(const GioLoopThread&) = delete;

    // Runs `f` on the loop's thread (its context is the thread default there) and waits for it.
    void run(const std::function<void()>& f);

private:
    GMainContext* context_;
    GMainLoop* loop_;
    GThread* thread_;
};

// Connects to the bus at `address` and takes `name`; null on failure. Caller owns the reference.
GDBusConnection* connectAndOwn(const std::string& address, const char* name);

// A Unix socket that takes connections and never says a word, standing in for a bus that has
// hung. It reads and discards what clients send, so it sees them hang up.
class SilentBus {
public:
    SilentBus();
    ~SilentBus();
    SilentBus(const SilentBus&) = delete;
    SilentBus& operator=(const SilentBus&) = delete;

    // Empty when the socket could not be made.
    const std::string& address() const { return address_; }
    // Waits until a client has connected.
    void waitForClient();
    // Waits until a client has connected and every client has hung up again.
    void waitUntilAllHungUp();

private:
    void serve();

    std::filesystem::path dir_;
    std::string address_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::mutex mutex_;
    std::condition_variable changed_;
    int accepted_ = 0;
    int closed_ = 0;
    std::thread thread_;
};

// Watches a bus as a monitor and waits for a method call that matches `rule` (a D-Bus match
// rule), so a test can tell when a client has got as far as making that call.
class CallWatch {
public:
    CallWatch(const std::string& address, const std::string& rule);
    ~CallWatch();
    CallWatch(const CallWatch&) = delete;
    CallWatch& operator=(const CallWatch&) = delete;

    bool watching() const { return connection_ != nullptr; }
    // Waits until a matching call was seen (since the watch began).
    void wait();

private:
    GDBusConnection* connection_ = nullptr;
    guint filter_ = 0;
    std::mutex mutex_;
    std::condition_variable seen_;
    bool called_ = false;
};
