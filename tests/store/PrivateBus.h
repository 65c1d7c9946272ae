#pragma once
#include <filesystem>
#include <functional>
#include <string>

#include <gio/gio.h>

// A private dbus-daemon for one test: its own configuration (no service activation, so nothing
// of the machine is started), stopped when the object goes.
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Empty when the daemon could not be started.
    const std::string& address() const { return address_; }

private:
    std::filesystem::path dir_;
    std::string address_;
    int pid_ = -1;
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
