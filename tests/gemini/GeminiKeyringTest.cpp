#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/Prefs.h"
#include "gemini/CodeAssistServer.h"
#include "gemini/GeminiProvider.h"
#include "platform/linux/SecretServiceKeychain.h"
#include "support/Keyring.h"
#include "support/Process.h"
#include "support/TempHome.h"

using nlohmann::json;

namespace {
// Far in the future, in milliseconds: the login is not expired.
constexpr double kExpiresAtMs = 4102444800000.0;

std::vector<ProviderStatus> fetch(CodeAssistServer& server, TempHome& home) {
    home.setEnv("GAUGELET_GEMINI_BASE_URL", server.base());
    return GeminiProvider(makeDefaultHttpClient(), std::make_shared<SecretServiceKeychain>()).fetchAll();
}
} // namespace

// Without a session bus there is no keyring: the card says to sign in, nothing is asked.
TEST(GeminiKeyringWithoutBus, NoLoginAndNoRequest) {
    TempHome home;
    home.setEnv("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    ASSERT_TRUE(Prefs::setBool(GeminiProvider::kConsentKey, true));
    CodeAssistServer server;
    const auto statuses = fetch(server, home);
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].noteKey, "state.notConnected.gemini");
    EXPECT_TRUE(server.received().empty());
}

// Inside with-secret-service.sh (gnome-keyring with an unlocked login keyring): the CLI's item,
// stored as the CLI stores it (service "gemini-cli-oauth", account "main-account"), is read only
// with consent, its token is used, and a locked keyring refuses the read and withdraws consent,
// also when the keyring was loaded locked and hides the item's names.
TEST(GeminiKeyringLive, ReadsTheCliItemWithConsent) {
    ASSERT_TRUE(SecretServiceKeychain::sessionBusAvailable()) << "run through with-secret-service.sh";
    const std::string item =
        json{{"serverName", "main-account"},
             {"token", {{"accessToken", "ring-token"}, {"tokenType", "Bearer"}, {"expiresAt", kExpiresAtMs}}},
             {"updatedAt", 1780315200000.0}}
            .dump();
    auto store = runProcess({"/bin/sh", "-c",
                             "printf '%s' \"$0\" | secret-tool store --label='gemini-cli-oauth:main-account' "
                             "service gemini-cli-oauth account main-account",
                             item});
    ASSERT_EQ(store.exitCode, 0) << store.err;

    CodeAssistServer server;
    server.on("loadCodeAssist", {200, R"({"currentTier":{"id":"free-tier"},"cloudaicompanionProject":"p"})"});
    server.on(
        "retrieveUserQuota",
        {200,
         R"({"buckets":[{"modelId":"gemini-2.5-pro","remainingFraction":0.8,"resetTime":"2030-01-01T00:00:00Z"}]})"});

    TempHome home; // preferences in a throwaway file, no ~/.gemini
    auto waiting = fetch(server, home);
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0].state, ConnectionState::needsConsent);
    EXPECT_TRUE(server.received().empty());

    ASSERT_TRUE(Prefs::setBool(GeminiProvider::kConsentKey, true));
    auto live = fetch(server, home);
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(live[0].state, ConnectionState::ok);
    ASSERT_EQ(live[0].allWindows().size(), 1u);
    EXPECT_DOUBLE_EQ(*live[0].allWindows()[0].usedPercent, 20);
    ASSERT_EQ(server.received().size(), 2u);
    EXPECT_EQ(server.received()[0].headers.find("Authorization")->second, "Bearer ring-token");

    ASSERT_TRUE(lockKeyringAsLoadedFromDisk());
    auto refused = fetch(server, home);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].state, ConnectionState::needsConsent);
    EXPECT_FALSE(Prefs::boolean(GeminiProvider::kConsentKey));
    EXPECT_EQ(server.received().size(), 2u);
}
