#include <atomic>
#include <system_error>
#include <thread>

#include "platform/MainQueue.h"
#include "platform/WakeSource.h"
#include "platform/linux/GioBus.h"

namespace {
constexpr const char* kLogind = "org.freedesktop.login1";

// What the main thread sees: the current handler. Shared with the tasks in flight so that a
// wake queued just before the source went away finds nothing to call.
struct HandlerSlot {
    std::function<void()> handler; // main thread only
};

// Listens on its own thread with its own GLib main context, so it depends on no event loop of
// the application. That thread also connects, so that creating and destroying the source never
// wait for the bus. Signals are accepted only from the current owner of logind's name, so no
// other peer on the bus can pose as logind.
class LogindWakeSource final : public WakeSource {
public:
    LogindWakeSource(std::shared_ptr<MainQueue> queue, std::optional<std::string> address)
        : queue_(std::move(queue)), slot_(std::make_shared<HandlerSlot>()) {
        if (!address)
            return;
        connector_ = std::make_unique<GioBus::Connector>(std::move(*address));
        context_ = g_main_context_new();
        cancellable_ = g_cancellable_new();
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            // no listener: no wakes, as without a bus
        }
    }

    ~LogindWakeSource() override {
        if (thread_.joinable()) {
            stopping_.store(true);
            connector_->stop();
            g_cancellable_cancel(cancellable_);
            // A source added to the context ends the listener's current or next iteration.
            GSource* nudge = g_idle_source_new();
            g_source_set_callback(nudge, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
            g_source_attach(nudge, context_);
            g_source_unref(nudge);
            thread_.join();
        }
        if (cancellable_)
            g_object_unref(cancellable_);
        if (context_)
            g_main_context_unref(context_);
        if (connection_)
            g_object_unref(connection_);
    }

    void setHandler(std::function<void()> onWake) override { slot_->handler = std::move(onWake); }

private:
    void run() {
        connection_ = connector_->connect();
        if (!connection_)
            return; // no bus: no wakes, not an error
        g_main_context_push_thread_default(context_);
        // Subscriptions deliver to this thread's context, which only this thread iterates.
        guint owner = g_dbus_connection_signal_subscribe(
            connection_, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
            kLogind, G_DBUS_SIGNAL_FLAGS_NONE, &LogindWakeSource::onOwnerChanged, this, nullptr);
        guint sleep = g_dbus_connection_signal_subscribe(
            connection_, nullptr, "org.freedesktop.login1.Manager", "PrepareForSleep", "/org/freedesktop/login1",
            nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &LogindWakeSource::onPrepareForSleep, this, nullptr);
        // The bus handles our messages in order, so once this answer is back both match rules
        // are in place and no owner change can slip between them and the answer. Signals that
        // arrive meanwhile wait in this thread's context until the owner is known.
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
            g_variant_new("(s)", kLogind), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000, cancellable_, &error);
        if (reply) {
            const char* name = nullptr;
            g_variant_get(reply, "(&s)", &name);
            owner_ = name;
            g_variant_unref(reply);
        }
        if (error)
            g_error_free(error); // logind not running now: wait for it to appear
        while (!stopping_.load())
            g_main_context_iteration(context_, TRUE);
        g_dbus_connection_signal_unsubscribe(connection_, sleep);
        g_dbus_connection_signal_unsubscribe(connection_, owner);
        g_main_context_pop_thread_default(context_);
    }

    static void onOwnerChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                               GVariant* parameters, gpointer self) {
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)")))
            return;
        const char* name = nullptr;
        const char* from = nullptr;
        const char* to = nullptr;
        g_variant_get(parameters, "(&s&s&s)", &name, &from, &to);
        static_cast<LogindWakeSource*>(self)->owner_ = to;
    }

    static void onPrepareForSleep(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                                  GVariant* parameters, gpointer data) {
        auto* self = static_cast<LogindWakeSource*>(data);
        if (!sender || self->owner_.empty() || self->owner_ != sender)
            return;
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)")))
            return;
        gboolean goingToSleep = TRUE;
        g_variant_get(parameters, "(b)", &goingToSleep);
        if (goingToSleep)
            return;
        std::weak_ptr<HandlerSlot> slot = self->slot_;
        self->queue_->post([slot] {
            if (auto s = slot.lock(); s && s->handler)
                s->handler();
        });
    }

    std::shared_ptr<MainQueue> queue_;
    std::shared_ptr<HandlerSlot> slot_;
    std::unique_ptr<GioBus::Connector> connector_;
    GDBusConnection* connection_ = nullptr; // written by the listener thread before it listens
    GMainContext* context_ = nullptr;
    GCancellable* cancellable_ = nullptr;
    std::atomic<bool> stopping_{false};
    std::string owner_; // logind's unique name; listener thread only
    std::thread thread_;
};
} // namespace

std::shared_ptr<WakeSource> makeLogindWakeSource(std::shared_ptr<MainQueue> mainQueue,
                                                 std::optional<std::string> busAddress) {
    return std::make_shared<LogindWakeSource>(std::move(mainQueue), std::move(busAddress));
}
