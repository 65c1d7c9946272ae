#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class KeychainBackend;
class MainQueue;
class NotificationBackend;
class WakeSource;

// The backends that speak D-Bus through GDBus (keychain, notifications, wake; why GDBus here and
// QtDBus for the tray icon: platform/BusAddress.h) live in a module
// beside the executable, gaugelet-dbus.so, so that GIO is loaded only once a bus is used. The
// module and the program are always built and shipped together, so C++ types cross between them.
struct DBusServicesTable {
    std::shared_ptr<KeychainBackend> (*keychain)(std::function<std::optional<std::string>()> busAddress);
    std::shared_ptr<NotificationBackend> (*notifications)(std::optional<std::string> busAddress);
    std::shared_ptr<WakeSource> (*wake)(std::shared_ptr<MainQueue> mainQueue, std::optional<std::string> busAddress);
};

// The module's one entry point.
extern "C" const DBusServicesTable* gaugelet_dbus_services();
using GaugeletDBusServices = const DBusServicesTable* (*)();
inline constexpr const char* kDBusServicesSymbol = "gaugelet_dbus_services";
inline constexpr const char* kDBusServicesModule = "gaugelet-dbus.so";

// Backends that open the module the first time they need a bus. Without a bus they never open
// it. When it cannot be opened they behave as with no bus at all (nothing listed, no
// notifications, no wakes), after one line on standard error.
namespace DBusServices {
// The module beside the running executable.
std::filesystem::path besideExecutable();

// Whether `module` can be opened and has its entry point; the reason otherwise.
bool load(const std::filesystem::path& module, std::string& why);

// The Secret Service keychain on the session bus (sessionBusAddress(), read at each call).
std::shared_ptr<KeychainBackend> keychain(const std::filesystem::path& module);
std::shared_ptr<NotificationBackend> notifications(const std::filesystem::path& module,
                                                   std::optional<std::string> busAddress);
// Opens the module at once when there is a bus: the listener has to be in place before a wake.
std::shared_ptr<WakeSource> wake(const std::filesystem::path& module, std::shared_ptr<MainQueue> mainQueue,
                                 std::optional<std::string> busAddress);
} // namespace DBusServices
