#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/Prefs.h"
#include "support/FakeNotificationServer.h"
#include "support/PrivateBus.h"
#include "support/Process.h"
#include "support/TempHome.h"

// The test notification reaches a real notification service on the session bus, and the
// user's "notifyOnReset" is left as it was: stored true or false, or not stored at all.
TEST(SelfTestNotifyTest, PostsOneResetAndRestoresTheSetting) {
    TempHome home;
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    FakeNotificationServer server(bus.address());
    ASSERT_TRUE(server.running());

    const std::optional<bool> before[] = {std::nullopt, false, true};
    for (size_t i = 0; i < std::size(before); ++i) {
        SCOPED_TRACE(i);
        if (before[i])
            Prefs::setBool(Prefs::Keys::notifyOnReset, *before[i]);
        else
            Prefs::remove(Prefs::Keys::notifyOnReset);
        const ProcessResult r = runProcess({gaugeletBinary(), "--selftest-notify"},
                                           {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}, {"DISPLAY", std::nullopt}});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, "notification requested (authorization prompt may appear)\n");
        const auto stored = Prefs::storedValue(Prefs::Keys::notifyOnReset);
        if (before[i])
            EXPECT_EQ(stored, nlohmann::json(*before[i]));
        else
            EXPECT_FALSE(stored.has_value());

        const auto received = server.notifications();
        ASSERT_EQ(received.size(), i + 1);
        EXPECT_EQ(received.back().summary, "Claude reset");
        EXPECT_EQ(received.back().body, "The 5 hours limit is back to zero (was at 93%).");
    }
}
