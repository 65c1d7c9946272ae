#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "support/PrivateBus.h"

// Owns org.freedesktop.Notifications on a test bus and records what it is asked.
class FakeNotificationServer {
public:
    struct Notification {
        std::string appName;
        uint32_t replacesID = 0;
        std::string summary;
        std::string body;
        uint32_t assignedID = 0;
        std::string appIcon;
        std::string desktopEntry; // the "desktop-entry" hint, empty when not given
    };

    // `bodyMarkup`: whether the server says it renders markup in bodies.
    FakeNotificationServer(const std::string& busAddress, bool bodyMarkup = false);
    ~FakeNotificationServer();

    bool running() const { return connection_ != nullptr; }
    std::vector<Notification> notifications() const;
    int serverInformationRequests() const;

private:
    static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);

    GioLoopThread loop_;
    GDBusConnection* connection_ = nullptr;
    GDBusNodeInfo* node_ = nullptr;
    guint registration_ = 0;
    bool bodyMarkup_;
    mutable std::mutex mutex_;
    std::vector<Notification> received_;
    int infoRequests_ = 0;
    uint32_t nextID_ = 1;
};
