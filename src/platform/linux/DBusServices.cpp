#include "platform/linux/DBusServices.h"

#include <iostream>
#include <mutex>

#include "platform/BusAddress.h"
#include "platform/KeychainBackend.h"
#include "platform/Module.h"
#include "platform/NotificationBackend.h"
#include "platform/WakeSource.h"

namespace {
// The module's table, or nullptr with the reason. A module is never closed once opened.
const DBusServicesTable* open(const std::filesystem::path& module, std::string& why) {
    auto entry = reinterpret_cast<GaugeletDBusServices>(Module::entry(module, kDBusServicesSymbol, why));
    const DBusServicesTable* table = entry ? entry() : nullptr;
    if (entry && !table)
        why = module.string();
    return table;
}

// For the backends: the table, or nullptr after saying once why the services are missing.
const DBusServicesTable* services(const std::filesystem::path& module) {
    std::string why;
    const DBusServicesTable* table = open(module, why);
    static std::once_flag told;
    if (!table)
        std::call_once(told, [&] { std::cerr << "gaugelet: D-Bus services unavailable: " << why << std::endl; });
    return table;
}

class LazyKeychain final : public KeychainBackend {
public:
    explicit LazyKeychain(std::filesystem::path module) : module_(std::move(module)) {}

    std::vector<Item> listItems() override {
        KeychainBackend* k = real();
        return k ? k->listItems() : std::vector<Item>();
    }

    bool contains(const std::string& service) override {
        KeychainBackend* k = real();
        return k && k->contains(service);
    }

    ReadResult read(const std::string& service) override {
        KeychainBackend* k = real();
        return k ? k->read(service) : ReadResult();
    }

private:
    // Null without a session bus (the module stays unopened) or without the module.
    KeychainBackend* real() {
        if (!sessionBusAddress())
            return nullptr;
        std::call_once(once_, [this] {
            if (const DBusServicesTable* table = services(module_))
                real_ = table->keychain([] { return sessionBusAddress(); });
        });
        return real_.get();
    }

    std::filesystem::path module_;
    std::once_flag once_;
    std::shared_ptr<KeychainBackend> real_;
};

class LazyNotifications final : public NotificationBackend {
public:
    LazyNotifications(std::filesystem::path module, std::optional<std::string> address)
        : module_(std::move(module)), address_(std::move(address)) {}

    bool available() override {
        NotificationBackend* n = real();
        return n && n->available();
    }

    void requestAuthorization(std::function<void(bool granted)> completion) override {
        if (NotificationBackend* n = real())
            n->requestAuthorization(std::move(completion));
        else
            completion(false);
    }

    void post(const std::string& identifier, const std::string& title, const std::string& body) override {
        if (NotificationBackend* n = real())
            n->post(identifier, title, body);
    }

    void flush() override {
        if (NotificationBackend* n = real())
            n->flush();
    }

private:
    NotificationBackend* real() {
        if (!address_)
            return nullptr;
        std::call_once(once_, [this] {
            if (const DBusServicesTable* table = services(module_))
                real_ = table->notifications(address_);
        });
        return real_.get();
    }

    std::filesystem::path module_;
    std::optional<std::string> address_;
    std::once_flag once_;
    std::shared_ptr<NotificationBackend> real_;
};

// No bus, or no module: no wakes.
class NoWakes final : public WakeSource {
public:
    void setHandler(std::function<void()>) override {}
};
} // namespace

namespace DBusServices {
std::filesystem::path besideExecutable() { return Module::besideExecutable(kDBusServicesModule); }

bool load(const std::filesystem::path& module, std::string& why) { return open(module, why) != nullptr; }

std::shared_ptr<KeychainBackend> keychain(const std::filesystem::path& module) {
    return std::make_shared<LazyKeychain>(module);
}

std::shared_ptr<NotificationBackend> notifications(const std::filesystem::path& module,
                                                   std::optional<std::string> busAddress) {
    return std::make_shared<LazyNotifications>(module, std::move(busAddress));
}

std::shared_ptr<WakeSource> wake(const std::filesystem::path& module, std::shared_ptr<MainQueue> mainQueue,
                                 std::optional<std::string> busAddress) {
    if (busAddress)
        if (const DBusServicesTable* table = services(module))
            return table->wake(std::move(mainQueue), std::move(busAddress));
    return std::make_shared<NoWakes>();
}
} // namespace DBusServices

std::shared_ptr<KeychainBackend> makeDefaultKeychainBackend() {
    return DBusServices::keychain(DBusServices::besideExecutable());
}
