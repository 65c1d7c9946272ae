// The entry point of gaugelet-dbus.so: the GDBus backends, made on request.
#include "platform/MainQueue.h"
#include "platform/NotificationBackend.h"
#include "platform/WakeSource.h"
#include "platform/linux/DBusServices.h"
#include "platform/linux/SecretServiceKeychain.h"

extern "C" __attribute__((visibility("default"))) const DBusServicesTable* gaugelet_dbus_services() {
    static const DBusServicesTable table{
        [](std::function<std::optional<std::string>()> busAddress) -> std::shared_ptr<KeychainBackend> {
            return std::make_shared<SecretServiceKeychain>(std::move(busAddress));
        },
        [](std::optional<std::string> busAddress) { return makeDBusNotificationBackend(std::move(busAddress)); },
        [](std::shared_ptr<MainQueue> mainQueue, std::optional<std::string> busAddress) {
            return makeLogindWakeSource(std::move(mainQueue), std::move(busAddress));
        },
    };
    return &table;
}
