#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "claude/ClaudeKeychain.h"
#include "core/Clock.h"
#include "platform/linux/SecretServiceKeychain.h"
#include "support/Keyring.h"
#include "support/Process.h"
#include "support/TempHome.h"

using Outcome = KeychainBackend::Outcome;
using namespace std::chrono;

// Runs without any session bus: nothing may be started, listed or read.
TEST(SecretServiceWithoutBus, ListsAndReadsNothing) {
    struct Case {
        const char* name;
        std::optional<std::string> address;
        bool runtimeDir; // an XDG_RUNTIME_DIR without a bus socket in it
    };
    const std::vector<Case> cases = {
        {"no address, no runtime directory", std::nullopt, false},
        {"empty address, runtime directory without a socket", "", true},
        {"an address that would autolaunch a bus", "autolaunch:", false},
        {"a bus address where nothing listens", "unix:path=/nonexistent/gaugelet-bus", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        home.setEnv("DBUS_SESSION_BUS_ADDRESS", c.address);
        home.setEnv("DISPLAY", std::nullopt);
        if (c.runtimeDir)
            home.setEnv("XDG_RUNTIME_DIR", home.path().string());
        SecretServiceKeychain keychain;
        testing::internal::CaptureStderr();
        EXPECT_TRUE(keychain.listItems().empty());
        EXPECT_EQ(keychain.read("Claude Code-credentials").outcome, Outcome::absent);
        EXPECT_FALSE(ClaudeKeychain::findServiceName(keychain));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

// Runs inside "with-secret-service.sh --bare": a session bus on which no Secret Service exists or
// can be started.
TEST(SecretServiceBareBus, ListsAndReadsNothingSilently) {
    ASSERT_TRUE(SecretServiceKeychain::sessionBusAvailable());
    SecretServiceKeychain keychain;
    testing::internal::CaptureStderr();
    const auto items = keychain.listItems();
    const auto read = keychain.read("Claude Code-credentials");
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(items.empty());
    EXPECT_EQ(read.outcome, Outcome::absent);
    EXPECT_EQ(printed, "");
}

// Runs inside with-secret-service.sh: a private session bus, gnome-keyring's Secret Service
// with an unlocked login keyring and one "Claude Code-credentials" item holding
// $GAUGELET_TEST_SECRET.
TEST(SecretServiceLive, FindsReadsAndRespectsTheLock) {
    const char* expected = std::getenv("GAUGELET_TEST_SECRET");
    ASSERT_TRUE(expected) << "run through with-secret-service.sh";
    ASSERT_TRUE(SecretServiceKeychain::sessionBusAvailable());
    SecretServiceKeychain keychain;

    // An item of another program, stored now, must be listed but never matched.
    auto other = runProcess({"/bin/sh", "-c", "printf secret | secret-tool store --label=other service other-app"});
    ASSERT_EQ(other.exitCode, 0) << other.err;

    const auto items = keychain.listItems();
    const auto now = Clock::now();
    bool sawClaude = false, sawOther = false;
    for (const auto& item : items) {
        if (item.service == "Claude Code-credentials") {
            sawClaude = true;
            ASSERT_TRUE(item.modified);
            EXPECT_LT(abs(duration_cast<minutes>(*item.modified - now).count()), 10);
        }
        sawOther = sawOther || item.service == "other-app";
    }
    EXPECT_TRUE(sawClaude);
    EXPECT_TRUE(sawOther);
    EXPECT_EQ(ClaudeKeychain::allServiceNames(keychain), std::vector<std::string>{"Claude Code-credentials"});

    auto raw = keychain.read("Claude Code-credentials");
    EXPECT_EQ(raw.outcome, Outcome::found);
    EXPECT_EQ(raw.data, expected);
    EXPECT_EQ(keychain.read("Claude Code-credentials-missing").outcome, Outcome::absent);
    EXPECT_EQ(keychain.read("Claude Code").outcome, Outcome::absent) << "service names match exactly";

    {
        TempHome home; // the plan cache goes to a throwaway preferences file
        auto read = ClaudeKeychain::read(keychain);
        ASSERT_EQ(read.kind, ClaudeKeychain::ReadResult::Kind::found);
        EXPECT_EQ(read.credentials->accessToken, "keyring-token");
        EXPECT_EQ(read.credentials->sourceKey, "Claude Code-credentials");
    }

    // Locked and loaded again, with no prompter able to ask anyone: the names are hidden from the
    // listing, the item is still found by its name without a prompt, and the read is refused
    // rather than absent.
    ASSERT_TRUE(lockKeyringAsLoadedFromDisk());
    for (const auto& item : keychain.listItems())
        EXPECT_NE(item.service, "Claude Code-credentials") << "gnome-keyring now shows the names of a locked item";
    EXPECT_TRUE(keychain.contains("Claude Code-credentials"));
    EXPECT_FALSE(keychain.contains("Claude Code"));
    EXPECT_EQ(ClaudeKeychain::allServiceNames(keychain), std::vector<std::string>{"Claude Code-credentials"});
    EXPECT_EQ(keychain.read("Claude Code-credentials").outcome, Outcome::denied);
    EXPECT_EQ(keychain.read("Claude Code-credentials-missing").outcome, Outcome::absent);
}

// Runs inside with-secret-service.sh, in a process of its own (GLib keeps the first session bus
// it finds for the rest of the process). The keychain connects to exactly the session bus that
// the shared rule approves: an address refused for autolaunch must not reach GLib, which would
// run dbus-launch. A dbus-launch that leaves a mark stands first on PATH, and a display is set,
// as GLib autolaunches only then.
TEST(SecretServiceOnlyTheApprovedBus, NeverLaunchesABusAndUsesTheApprovedOne) {
    const char* expected = std::getenv("GAUGELET_TEST_SECRET");
    const char* keyringBus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_TRUE(expected && keyringBus) << "run through with-secret-service.sh";
    const std::string prefix = "unix:path=";
    const std::string address = keyringBus;
    ASSERT_EQ(address.rfind(prefix, 0), 0u) << address;
    const std::string socketPath = address.substr(prefix.size(), address.find(',') - prefix.size());

    TempHome home;
    const auto bin = home.path() / "bin";
    const auto mark = home.path() / "dbus-launch-ran";
    std::filesystem::create_directories(bin);
    std::ofstream(bin / "dbus-launch") << "#!/bin/sh\necho \"$@\" >>'" << mark.string() << "'\nexit 1\n";
    std::filesystem::permissions(bin / "dbus-launch", std::filesystem::perms::owner_all);
    home.setEnv("PATH", bin.string() + ":" + std::getenv("PATH"));
    home.setEnv("DISPLAY", ":99");
    // A runtime directory whose bus is the keyring's, and one without a bus.
    const auto withBus = home.path() / "run-with-bus";
    const auto withoutBus = home.path() / "run-without-bus";
    std::filesystem::create_directories(withBus);
    std::filesystem::create_directories(withoutBus);
    std::filesystem::create_symlink(socketPath, withBus / "bus");

    struct Case {
        const char* name;
        std::optional<std::string> address;
        std::filesystem::path runtimeDir;
        bool reachesKeyring; // through the runtime directory's bus
    };
    const std::vector<Case> cases = {
        {"autolaunch refused, the runtime bus approved", "autolaunch:", withBus, true},
        {"an autolaunch entry after a dead address", "unix:path=/nonexistent/bus;autolaunch:", withBus, true},
        {"autolaunch refused, no runtime bus", "autolaunch:", withoutBus, false},
        {"no address, no runtime bus", std::nullopt, withoutBus, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        home.setEnv("DBUS_SESSION_BUS_ADDRESS", c.address);
        home.setEnv("XDG_RUNTIME_DIR", c.runtimeDir.string());
        SecretServiceKeychain keychain;
        EXPECT_EQ(SecretServiceKeychain::sessionBusAvailable(), c.reachesKeyring);
        const auto names = ClaudeKeychain::allServiceNames(keychain);
        const auto read = keychain.read("Claude Code-credentials");
        if (c.reachesKeyring) {
            EXPECT_EQ(names, std::vector<std::string>{"Claude Code-credentials"});
            EXPECT_EQ(read.outcome, Outcome::found);
            EXPECT_EQ(read.data, expected);
        } else {
            EXPECT_TRUE(names.empty());
            EXPECT_EQ(read.outcome, Outcome::absent);
        }
        EXPECT_FALSE(std::filesystem::exists(mark)) << readFile(mark);
    }
}
