#pragma once
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/PrivateBus.h"

// A stand-in for a StatusNotifierItem tray on a test bus: it owns org.kde.StatusNotifierWatcher
// (with a host registered, as a panel would), records the items that register, counts the
// signals items and their menus send, and calls them as a host does.
class FakeTrayHost {
public:
    explicit FakeTrayHost(const std::string& busAddress);
    ~FakeTrayHost();
    FakeTrayHost(const FakeTrayHost&) = delete;
    FakeTrayHost& operator=(const FakeTrayHost&) = delete;

    bool running() const { return connection_ != nullptr; }
    // The service names passed to RegisterStatusNotifierItem, in order.
    std::vector<std::string> registeredItems() const;
    // Lets an item go, as a host does when it gives up on one, and says so on the bus.
    void dropItem(const std::string& item);
    // How many times a signal ("NewIcon", "LayoutUpdated", ...) was received from any sender.
    int signalCount(const std::string& member) const;

    // A blocking method call; the reply, or null with `error` set. The caller owns the reply.
    // Safe on any thread; the item must be served meanwhile (its event loop running).
    GVariant* call(const std::string& service, const std::string& path, const char* interface, const char* method,
                   GVariant* parameters, const char* replyType, std::string* error = nullptr) const;

private:
    static void onCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* onGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                   GError**, gpointer self);

    GioLoopThread loop_;
    GDBusConnection* connection_ = nullptr;
    GDBusNodeInfo* node_ = nullptr;
    guint registration_ = 0;
    guint subscription_ = 0;
    mutable std::mutex mutex_;
    std::vector<std::string> items_;
    std::map<std::string, int> signals_;
};
