#include "platform/linux/GioBus.h"

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <utility>

namespace {
// One connection attempt, owned jointly by its helper thread and the connector.
struct Attempt {
    GCancellable* cancellable = g_cancellable_new();
    bool done = false;                 // guarded by State::mutex
    GDBusConnection* result = nullptr; // guarded by State::mutex; dropped when nobody takes it
    ~Attempt() {
        if (result)
            g_object_unref(result);
        g_object_unref(cancellable);
    }
};

GDBusConnection* open(const std::string& address, GCancellable* cancellable) {
    GError* error = nullptr;
    GDBusConnection* c =
        g_dbus_connection_new_for_address_sync(address.c_str(),
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, cancellable, &error);
    if (error)
        g_error_free(error);
    if (c)
        g_dbus_connection_set_exit_on_close(c, FALSE);
    return c;
}
} // namespace

struct GioBus::Connector::State {
    std::string address;
    std::chrono::milliseconds limit;
    std::mutex mutex;
    std::condition_variable changed;
    bool stopped = false;
    std::shared_ptr<Attempt> inFlight;
    std::chrono::steady_clock::time_point quietUntil{}; // no new wait before this, after a timeout
};

GioBus::Connector::Connector(std::string address, std::chrono::milliseconds limit) : state_(std::make_shared<State>()) {
    state_->address = std::move(address);
    state_->limit = limit;
}

GioBus::Connector::~Connector() { stop(); }

GDBusConnection* GioBus::Connector::connect() {
    std::shared_ptr<Attempt> attempt;
    {
        std::unique_lock lock(state_->mutex);
        const auto now = std::chrono::steady_clock::now();
        if (state_->stopped || now < state_->quietUntil)
            return nullptr;
        if (state_->inFlight && state_->inFlight->done && !state_->inFlight->result)
            state_->inFlight.reset(); // given up on earlier, and it did fail: try afresh
        if (!state_->inFlight) {
            auto fresh = std::make_shared<Attempt>();
            try {
                // Detached: it may outlive this connector and everyone who asked.
                std::thread([state = state_, fresh] {
                    GDBusConnection* c = open(state->address, fresh->cancellable);
                    std::lock_guard done(state->mutex);
                    fresh->result = c;
                    fresh->done = true;
                    state->changed.notify_all();
                }).detach();
            } catch (const std::system_error&) {
                return nullptr;
            }
            state_->inFlight = std::move(fresh);
        }
        // An attempt that outlived an earlier caller may still succeed: wait for it, not a new one.
        attempt = state_->inFlight;
        state_->changed.wait_until(lock, now + state_->limit, [&] { return attempt->done || state_->stopped; });
        if (attempt->done) {
            state_->inFlight.reset();
            return std::exchange(attempt->result, nullptr);
        }
        if (!state_->stopped)
            state_->quietUntil = std::chrono::steady_clock::now() + state_->limit;
    }
    g_cancellable_cancel(attempt->cancellable);
    return nullptr;
}

void GioBus::Connector::stop() {
    std::shared_ptr<Attempt> attempt;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopped = true;
        attempt = state_->inFlight;
    }
    state_->changed.notify_all();
    if (attempt)
        g_cancellable_cancel(attempt->cancellable);
}

GDBusConnection* GioBus::connect(const std::string& address) { return Connector(address).connect(); }
