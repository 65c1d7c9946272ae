#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/Prefs.h"
#include "support/Process.h"
#include "support/TempHome.h"
#include "support/UsageServer.h"

using nlohmann::json;

namespace {
// The JSON documents printed after each "== claude ==" line.
std::vector<json> claudeStatuses(const std::string& out) {
    std::vector<json> found;
    const std::string marker = "== claude ==\n";
    for (size_t at = out.find(marker); at != std::string::npos; at = out.find(marker, at + 1)) {
        size_t start = at + marker.size();
        size_t end = out.find("\n== ", start);
        found.push_back(
            json::parse(out.substr(start, end == std::string::npos ? std::string::npos : end - start), nullptr, false));
    }
    return found;
}
} // namespace

TEST(SelfTestFetch, ClaudeFetchedWithConsentThenConsentRestored) {
    struct Case {
        const char* name;
        std::optional<bool> storedConsent; // absent: never stored
        int status;
        const char* state; // of the one Claude status printed
        const char* source;
    };
    const std::vector<Case> cases = {
        {"consent never set, live answer", std::nullopt, 200, "ok", "live"},
        {"consent off, live answer", false, 200, "ok", "live"},
        {"consent on, endpoint refuses", true, 401, "notConnected", "localEstimate"},
        {"consent off, endpoint refuses", false, 500, "notConnected", "localEstimate"},
    };
    UsageServer server;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        const auto file = home.write(".claude/.credentials.json",
                                     R"({"claudeAiOauth":{"accessToken":"e2e-token","subscriptionType":"pro"}})");
        if (c.storedConsent) {
            ASSERT_TRUE(Prefs::setBool(Prefs::Keys::claudeKeychainConsent, *c.storedConsent));
        }
        server.fallback({c.status, R"({"five_hour":{"utilization":41,"resets_at":"2030-01-01T00:00:00Z"}})"});
        const size_t before = server.received().size();

        // No session bus: the run must not see the user's real keyring.
        auto run = runProcess({gaugeletBinary(), "--selftest-fetch", "--consent"},
                              {{"GAUGELET_ANTHROPIC_BASE_URL", server.base()},
                               {"GAUGELET_CHATGPT_BASE_URL", server.base()},
                               {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out.find("e2e-token"), std::string::npos) << "a token must never be printed";
        EXPECT_EQ(server.received().size(), before + 1);

        const auto codexAt = run.out.find("== codex ==");
        const auto claudeAt = run.out.find("== claude ==");
        ASSERT_NE(claudeAt, std::string::npos) << run.out;
        EXPECT_LT(codexAt, claudeAt) << "Codex output comes first";

        auto statuses = claudeStatuses(run.out);
        ASSERT_EQ(statuses.size(), 1u) << run.out;
        const json& s = statuses[0];
        ASSERT_TRUE(s.is_object()) << run.out;
        EXPECT_EQ(s.value("providerID", ""), "claude");
        EXPECT_EQ(s.value("state", ""), c.state);
        EXPECT_EQ(s.value("source", ""), c.source);
        if (std::string(c.state) == "ok") {
            EXPECT_EQ(s.value("accountID", ""), file.string());
            EXPECT_EQ(s.value("planType", ""), "pro");
            const json& window = s["groups"][0]["windows"][0];
            EXPECT_EQ(window.value("id", ""), "claude." + file.string() + ".five_hour");
            EXPECT_EQ(window.value("usedPercent", 0.0), 41.0);
            EXPECT_EQ(window.value("resetsAt", ""), "2030-01-01T00:00:00Z");
        }

        EXPECT_EQ(Prefs::contains(Prefs::Keys::claudeKeychainConsent), c.storedConsent.has_value());
        EXPECT_EQ(Prefs::boolean(Prefs::Keys::claudeKeychainConsent), c.storedConsent.value_or(false));
    }
}

TEST(SelfTestFetch, WithoutConsentSwitchClaudeIsLeftAlone) {
    TempHome home;
    UsageServer server;
    home.write(".claude/.credentials.json", R"({"claudeAiOauth":{"accessToken":"e2e-token"}})");
    auto run = runProcess({gaugeletBinary(), "--selftest-fetch"}, {{"GAUGELET_ANTHROPIC_BASE_URL", server.base()},
                                                                   {"GAUGELET_CHATGPT_BASE_URL", server.base()},
                                                                   {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out.find("== claude =="), std::string::npos);
    EXPECT_EQ(server.received().size(), 0u);
    EXPECT_FALSE(Prefs::contains(Prefs::Keys::claudeKeychainConsent));
}
