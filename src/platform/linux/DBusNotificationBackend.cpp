#include <atomic>
#include <map>
#include <mutex>

#include "core/Format.h"
#include "core/SerialWorker.h"
#include "platform/AppIdentity.h"
#include "platform/NotificationBackend.h"
#include "platform/linux/GioBus.h"

namespace {
constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr int kCallTimeoutMs = 5000;

// D-Bus strings must be UTF-8; a damaged byte from outside text becomes U+FFFD.
std::string validUtf8(const std::string& text) {
    gchar* fixed = g_utf8_make_valid(text.c_str(), gssize(text.size()));
    std::string out = fixed;
    g_free(fixed);
    return out;
}

class DBusNotificationBackend final : public NotificationBackend {
public:
    explicit DBusNotificationBackend(std::optional<std::string> address) {
        if (address)
            connector_ = std::make_unique<GioBus::Connector>(std::move(*address));
    }
    ~DBusNotificationBackend() override {
        if (connector_)
            connector_->stop(); // quitting never waits for a bus that does not answer
        worker_.reset();        // finishes queued deliveries while the connection still exists
        if (connection_)
            g_object_unref(connection_);
    }

    // Answers at once from what the worker last found: connecting happens there, never on the
    // caller's thread. Until a connection attempt has failed the answer is yes, and what is
    // queued meanwhile is dropped on the worker if the bus turns out to be missing.
    bool available() override {
        if (!connector_)
            return false;
        if (!unreachable_.load())
            return true;
        if (!probing_.exchange(true)) // look again, so that a bus that comes back is noticed
            worker_->post([this] {
                if (GDBusConnection* c = connection())
                    g_object_unref(c);
                probing_.store(false);
            });
        return false;
    }

    void requestAuthorization(std::function<void(bool)> completion) override {
        worker_->post([this, completion = std::move(completion)] {
            bool granted = false;
            if (GDBusConnection* c = connection()) {
                GVariant* reply = call(c, "GetServerInformation", nullptr, "(ssss)");
                if (reply) {
                    granted = true;
                    g_variant_unref(reply);
                    readCapabilities(c);
                }
                g_object_unref(c);
            }
            completion(granted);
        });
    }

    void post(const std::string& identifier, const std::string& title, const std::string& body) override {
        worker_->post([this, identifier, title, body] { deliver(identifier, title, body); });
    }

    void flush() override { worker_->drain(); }

private:
    // Worker thread only. The shared connection, reconnecting when it was closed. Returns a new
    // reference or null.
    GDBusConnection* connection() {
        {
            std::lock_guard lock(mutex_);
            if (connection_ && !g_dbus_connection_is_closed(connection_))
                return G_DBUS_CONNECTION(g_object_ref(connection_));
        }
        if (!connector_)
            return nullptr;
        GDBusConnection* fresh = connector_->connect();
        unreachable_.store(fresh == nullptr);
        if (!fresh)
            return nullptr;
        std::lock_guard lock(mutex_);
        if (connection_)
            g_object_unref(connection_);
        connection_ = fresh;
        replaces_.clear(); // ids belong to the previous connection's server
        capabilitiesKnown_ = false;
        return G_DBUS_CONNECTION(g_object_ref(connection_));
    }

    static GVariant* call(GDBusConnection* c, const char* method, GVariant* args, const char* replyType) {
        GError* error = nullptr;
        GVariant* reply =
            g_dbus_connection_call_sync(c, kService, kPath, kInterface, method, args, G_VARIANT_TYPE(replyType),
                                        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
        if (error)
            g_error_free(error);
        return reply;
    }

    // Worker thread only.
    void readCapabilities(GDBusConnection* c) {
        GVariant* reply = call(c, "GetCapabilities", nullptr, "(as)");
        bool markup = false;
        const bool answered = reply != nullptr;
        if (reply) {
            GVariantIter* iter = nullptr;
            const char* cap = nullptr;
            g_variant_get(reply, "(as)", &iter);
            while (g_variant_iter_loop(iter, "&s", &cap))
                if (std::string(cap) == "body-markup")
                    markup = true;
            g_variant_iter_free(iter);
            g_variant_unref(reply);
        }
        std::lock_guard lock(mutex_);
        bodyMarkup_ = markup;
        capabilitiesKnown_ = answered;
    }

    // Worker thread only, so the identifier map sees the deliveries in order.
    void deliver(const std::string& identifier, const std::string& title, const std::string& body) {
        GDBusConnection* c = connection();
        if (!c)
            return;
        bool known = false;
        {
            std::lock_guard lock(mutex_);
            known = capabilitiesKnown_;
        }
        if (!known)
            readCapabilities(c);
        uint32_t replaces = 0;
        bool markup = false;
        {
            std::lock_guard lock(mutex_);
            if (auto it = replaces_.find(identifier); it != replaces_.end())
                replaces = it->second;
            markup = bodyMarkup_;
        }
        GVariantBuilder actions;
        g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
        GVariantBuilder hints;
        g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(1));
        // Lets the server show our launcher icon and group the notification under our entry.
        g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(AppIdentity::kDesktopEntryID));
        const std::string shownTitle = validUtf8(title);
        const std::string shownBody = validUtf8(markup ? Format::escapeMarkup(body) : body);
        GVariant* args = g_variant_new("(susssasa{sv}i)", "Gaugelet", replaces, AppIdentity::kIconName,
                                       shownTitle.c_str(), shownBody.c_str(), &actions, &hints, -1);
        GVariant* reply = call(c, "Notify", args, "(u)");
        if (reply) {
            uint32_t id = 0;
            g_variant_get(reply, "(u)", &id);
            g_variant_unref(reply);
            std::lock_guard lock(mutex_);
            replaces_[identifier] = id;
        }
        g_object_unref(c);
    }

    std::unique_ptr<GioBus::Connector> connector_; // null without a bus address
    std::atomic<bool> unreachable_{false};         // the last connection attempt failed
    std::atomic<bool> probing_{false};             // a look at the bus is queued
    std::mutex mutex_;
    GDBusConnection* connection_ = nullptr;
    std::map<std::string, uint32_t> replaces_; // our identifier -> the server's notification id
    bool bodyMarkup_ = false;
    bool capabilitiesKnown_ = false;
    std::unique_ptr<SerialWorker> worker_ = std::make_unique<SerialWorker>();
};
} // namespace

std::shared_ptr<NotificationBackend> makeDBusNotificationBackend(std::optional<std::string> busAddress) {
    return std::make_shared<DBusNotificationBackend>(std::move(busAddress));
}
