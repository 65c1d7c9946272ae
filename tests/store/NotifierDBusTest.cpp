#include <gtest/gtest.h>

#include "core/Prefs.h"
#include "store/Fakes.h"
#include "store/Notifier.h"
#include "support/FakeNotificationServer.h"
#include "support/TempHome.h"

// The notifier with the real D-Bus backend, against a private bus and a recording notification
// service.
namespace {
UsageHistory::ResetEvent event(const std::string& windowID, const std::string& provider, double before,
                               const std::string& labelKey = "window.5h") {
    return {windowID, provider, labelKey, std::nullopt, TimePoint{}, before};
}

const std::map<std::string, std::string> kNames = {{"codex", "ChatGPT \u00B7 Codex"}, {"claude", "Claude"}};

class NotifierDBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
        ASSERT_TRUE(Prefs::setBool(Prefs::Keys::notifyOnReset, true));
    }

    TempHome home;
    PrivateBus bus;
    std::shared_ptr<RecordingSound> sound = std::make_shared<RecordingSound>();
};
} // namespace

TEST_F(NotifierDBusTest, EachKeptEventIsPostedAndTheSameWindowReplacesItsNotification) {
    FakeNotificationServer server(bus.address());
    ASSERT_TRUE(server.running());
    auto backend = makeDBusNotificationBackend(bus.address());
    Notifier notifier(backend, sound);
    ASSERT_TRUE(notifier.isBundled());

    notifier.announce({event("codex.a.general.300", "codex", 97.4), event("claude.oauth.five_hour", "claude", 91)},
                      kNames);
    notifier.announce({event("codex.a.general.300", "codex", 99.5)}, kNames);
    backend->flush();

    const auto got = server.notifications();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].summary, "ChatGPT \u00B7 Codex reset");
    EXPECT_EQ(got[0].body, "The 5 hours limit is back to zero (was at 97%).");
    EXPECT_EQ(got[0].appName, "Gaugelet");
    // The icon and the entry that the launcher entry and its icon are installed under.
    EXPECT_EQ(got[0].appIcon, "gaugelet");
    EXPECT_EQ(got[0].desktopEntry, "gaugelet");
    EXPECT_EQ(got[1].summary, "Claude reset");
    EXPECT_EQ(got[1].body, "The 5 hours limit is back to zero (was at 91%).");
    EXPECT_EQ(got[0].replacesID, 0u);
    EXPECT_EQ(got[1].replacesID, 0u);
    EXPECT_NE(got[0].assignedID, got[1].assignedID);
    EXPECT_EQ(got[2].replacesID, got[0].assignedID) << "same window, same notification";
    EXPECT_EQ(got[2].body, "The 5 hours limit is back to zero (was at 100%).");
    EXPECT_EQ(sound->played(), (std::vector<std::string>{"Glass", "Glass"}));
}

TEST_F(NotifierDBusTest, BelowThresholdOrGateOffSendsNothing) {
    FakeNotificationServer server(bus.address());
    auto backend = makeDBusNotificationBackend(bus.address());
    Notifier notifier(backend, sound);
    notifier.announce({event("codex.a.general.300", "codex", 89.6)}, kNames);
    ASSERT_TRUE(Prefs::setBool(Prefs::Keys::notifyOnReset, false));
    notifier.announce({event("codex.a.general.300", "codex", 99)}, kNames);
    backend->flush();
    EXPECT_TRUE(server.notifications().empty());
    EXPECT_TRUE(sound->played().empty());
}

TEST_F(NotifierDBusTest, MarkupIsEscapedOnlyForServersThatRenderIt) {
    for (bool markup : {false, true}) {
        FakeNotificationServer server(bus.address(), markup);
        auto backend = makeDBusNotificationBackend(bus.address());
        Notifier notifier(backend, sound);
        // An unknown label key is shown as it stands, so it can carry markup characters.
        notifier.announce({event("codex.a.x", "codex", 95, "<b>R&D</b>")}, kNames);
        backend->flush();
        const auto got = server.notifications();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].body, markup ? "The &lt;b&gt;R&amp;D&lt;/b&gt; limit is back to zero (was at 95%)."
                                      : "The <b>R&D</b> limit is back to zero (was at 95%).");
        EXPECT_EQ(got[0].summary, "ChatGPT \u00B7 Codex reset");
    }
}

TEST_F(NotifierDBusTest, AuthorizationIsGrantedWhenTheServiceAnswers) {
    {
        auto backend = makeDBusNotificationBackend(bus.address());
        Notifier notifier(backend, sound);
        notifier.requestAuthorizationIfNeeded();
        backend->flush();
        EXPECT_FALSE(notifier.authorized()) << "a bus without a notification service";
    }
    FakeNotificationServer server(bus.address());
    auto backend = makeDBusNotificationBackend(bus.address());
    Notifier notifier(backend, sound);
    notifier.requestAuthorizationIfNeeded();
    backend->flush();
    EXPECT_TRUE(notifier.authorized());
    notifier.requestAuthorizationIfNeeded();
    backend->flush();
    EXPECT_EQ(server.serverInformationRequests(), 1) << "granted once, not asked again";
}

TEST_F(NotifierDBusTest, WithoutABusNothingIsPostedButTheSoundPlays) {
    auto backend = makeDBusNotificationBackend("unix:path=" + (home.path() / "no-bus").string());
    Notifier notifier(backend, sound);
    notifier.requestAuthorizationIfNeeded();
    notifier.announce({event("codex.a.general.300", "codex", 97.4)}, kNames);
    backend->flush();
    // Found out on the worker: the first answer may be given before anyone tried the bus.
    EXPECT_FALSE(notifier.isBundled());
    EXPECT_FALSE(notifier.authorized());
    EXPECT_EQ(sound->played(), (std::vector<std::string>{"Glass"}));
    EXPECT_FALSE(makeDBusNotificationBackend(std::nullopt)->available()) << "no address: no bus is launched";
}

// A session bus that takes the connection and never answers. No call of the notifier may wait
// for it (if one connected on this thread, it would never return); the worker gives up on the
// bus within its time limit, or at once when the backend goes, and hangs up.
TEST(NotifierSilentBus, NoCallWaitsForTheBusAndTheWorkerGivesUp) {
    TempHome home;
    ASSERT_TRUE(Prefs::setBool(Prefs::Keys::notifyOnReset, true));
    SilentBus bus;
    ASSERT_FALSE(bus.address().empty());
    auto sound = std::make_shared<RecordingSound>();
    auto backend = makeDBusNotificationBackend(bus.address());
    Notifier notifier(backend, sound);
    notifier.isBundled(); // not known yet: either answer is right, as long as there is one
    notifier.requestAuthorizationIfNeeded();
    notifier.announce({event("codex.a.general.300", "codex", 97.4)}, kNames);
    EXPECT_EQ(sound->played(), (std::vector<std::string>{"Glass"}));

    backend->flush(); // returns once the worker has given up on the bus
    EXPECT_FALSE(notifier.authorized());
    EXPECT_FALSE(notifier.isBundled()) << "the bus did not answer";
    bus.waitUntilAllHungUp();
}

TEST(NotifierSilentBus, ABackendGoingAwayDoesNotWaitForTheBus) {
    TempHome home;
    ASSERT_TRUE(Prefs::setBool(Prefs::Keys::notifyOnReset, true));
    SilentBus bus;
    ASSERT_FALSE(bus.address().empty());
    {
        auto backend = makeDBusNotificationBackend(bus.address());
        Notifier notifier(backend, nullptr);
        notifier.announce({event("codex.a.general.300", "codex", 97.4)}, kNames);
        bus.waitForClient(); // the worker is waiting for the bus now
    }
    bus.waitUntilAllHungUp();
}
