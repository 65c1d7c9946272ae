#include <gtest/gtest.h>

#include <dlfcn.h>
#include <future>

#include "platform/KeychainBackend.h"
#include "platform/MainQueue.h"
#include "platform/NotificationBackend.h"
#include "platform/WakeSource.h"
#include "platform/linux/DBusServices.h"
#include "support/FakeNotificationServer.h"
#include "support/PrivateBus.h"
#include "support/TempHome.h"

// The D-Bus backends reached through their module, as the program reaches them.
namespace {
const std::filesystem::path kModule = GAUGELET_DBUS_MODULE;

bool moduleInProcess() {
    void* handle = dlopen(kModule.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle)
        dlclose(handle); // drops only the reference taken just now
    return handle != nullptr;
}

// What a backend answers: whether notifications are available and authorised, and what the
// keychain lists and reads.
struct Answers {
    bool available = true;
    bool authorized = true;
    size_t items = 1;
    KeychainBackend::Outcome read = KeychainBackend::Outcome::found;
};

Answers ask(const std::shared_ptr<NotificationBackend>& notifications,
            const std::shared_ptr<KeychainBackend>& keychain) {
    Answers a;
    a.available = notifications->available();
    std::promise<bool> granted;
    notifications->requestAuthorization([&](bool g) { granted.set_value(g); });
    a.authorized = granted.get_future().get();
    notifications->post("id", "title", "body");
    notifications->flush();
    a.items = keychain->listItems().size();
    a.read = keychain->read("Claude Code-credentials").outcome;
    return a;
}
} // namespace

// One test, in this order: the module must still be closed while nothing has needed a bus.
TEST(DBusServices, OpenTheModuleOnlyForABusAndBehaveAsWithoutOneWhenItIsMissing) {
    TempHome home;
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    ASSERT_FALSE(moduleInProcess());

    // No bus: nothing opened, nothing available (the session bus is unset for the tests).
    auto queue = std::make_shared<LoopMainQueue>();
    const Answers none = ask(DBusServices::notifications(kModule, std::nullopt), DBusServices::keychain(kModule));
    DBusServices::wake(kModule, queue, std::nullopt)->setHandler([] {});
    EXPECT_FALSE(none.available);
    EXPECT_FALSE(none.authorized);
    EXPECT_EQ(none.items, 0u);
    EXPECT_EQ(none.read, KeychainBackend::Outcome::absent);
    EXPECT_FALSE(moduleInProcess()) << "opened without a bus";

    // A bus, but no module: the same answers, and no crash.
    const std::filesystem::path missing = home.path() / "gaugelet-dbus.so";
    std::string why;
    EXPECT_FALSE(DBusServices::load(missing, why));
    EXPECT_NE(why.find(missing.string()), std::string::npos) << why;
    const Answers noModule = ask(DBusServices::notifications(missing, bus.address()), DBusServices::keychain(missing));
    DBusServices::wake(missing, queue, bus.address())->setHandler([] {});
    EXPECT_FALSE(noModule.available);
    EXPECT_FALSE(noModule.authorized);
    EXPECT_EQ(noModule.items, 0u);
    EXPECT_EQ(noModule.read, KeychainBackend::Outcome::absent);

    // A bus and the module: the real backend, opened on first use, delivers.
    FakeNotificationServer server(bus.address());
    ASSERT_TRUE(server.running());
    auto notifications = DBusServices::notifications(kModule, bus.address());
    EXPECT_FALSE(moduleInProcess()) << "opened before first use";
    EXPECT_TRUE(notifications->available());
    EXPECT_TRUE(moduleInProcess());
    std::promise<bool> granted;
    notifications->requestAuthorization([&](bool g) { granted.set_value(g); });
    EXPECT_TRUE(granted.get_future().get());
    notifications->post("codex.a.general.300", "Reset", "Back to zero");
    notifications->flush();
    const auto got = server.notifications();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].summary, "Reset");
    EXPECT_EQ(got[0].body, "Back to zero");
    EXPECT_TRUE(DBusServices::load(kModule, why)) << why;
}
