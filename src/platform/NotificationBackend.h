#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/BusAddress.h"

// Delivers user notifications. Deciding what to announce is the Notifier's business; a backend
// only delivers. Calls return at once; delivery happens in the background, in call order.
class NotificationBackend {
public:
    virtual ~NotificationBackend() = default;

    // Whether notifications can be posted at all (a notification service is reachable).
    virtual bool available() = 0;
    // Asks for permission to post; `completion` runs once, on any thread, with the answer.
    virtual void requestAuthorization(std::function<void(bool granted)> completion) = 0;
    // Shows a notification at once. A later one with the same identifier replaces the earlier one.
    virtual void post(const std::string& identifier, const std::string& title, const std::string& body) = 0;
    // Waits until every earlier request was handed to the service (for short-lived processes).
    virtual void flush() = 0;
};

// org.freedesktop.Notifications on the given bus (the session bus by default).
std::shared_ptr<NotificationBackend>
makeDBusNotificationBackend(std::optional<std::string> busAddress = sessionBusAddress());
