#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "RolloutFixtures.h"
#include "support/Jwt.h"
#include "support/Process.h"
#include "support/TempHome.h"
#include "support/UsageServer.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {
// The statuses printed by the fetch self-test: each "== codex ==" line followed by one
// pretty-printed object.
std::vector<json> codexStatuses(const std::string& out) {
    std::vector<json> statuses;
    const std::string marker = "== codex ==\n";
    size_t at = out.find(marker);
    while (at != std::string::npos) {
        // Each block ends where the next provider's (or account's) begins.
        const size_t start = at + marker.size();
        const size_t end = out.find("\n== ", start);
        statuses.push_back(json::parse(
            out.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start), nullptr, false));
        at = out.find(marker, start);
    }
    return statuses;
}

TEST(SelftestRolloutsProcessTest, PrintsTheSnapshotOrNullAndAlwaysExitsZero) {
    TempHome home;
    const auto now = std::chrono::system_clock::now();
    const fs::path good = home.path() / "good";
    json rl = {{"primary", RolloutFixtures::windowObject(37.5, 300, now + 2h)}, {"plan_type", "team"}};
    RolloutFixtures::writeFile(good / "sessions/2026/06/01/r.jsonl", RolloutFixtures::rateLimitLine(rl),
                               std::chrono::floor<std::chrono::seconds>(now) - 1min);
    auto r = runProcess({gaugeletBinary(), "--selftest-rollouts", good.string()});
    EXPECT_EQ(r.exitCode, 0);
    json printed = json::parse(r.out, nullptr, false);
    ASSERT_TRUE(printed.is_object()) << r.out;
    EXPECT_EQ(printed["source"], "localSnapshot");
    EXPECT_EQ(printed["planType"], "team");
    EXPECT_EQ(printed["groups"][0]["windows"][0]["id"], "codex.general.300");
    EXPECT_EQ(printed["groups"][0]["windows"][0]["usedPercent"], 37.5);
    EXPECT_TRUE(printed["lastUpdated"].is_string());

    // Inputs that hold no usable snapshot.
    const fs::path bad = home.path() / "bad";
    std::string garbage;
    for (int i = 0; i < 300000; ++i)
        garbage.push_back(static_cast<char>((i * 131 + 7) % 256));
    home.write("bad/binary/sessions/a.jsonl", garbage);
    home.write("bad/utf8/sessions/a.jsonl",
               "{\"rate_limits\":{\"primary\":{\"used_percent\":\"\xc0\xff\"}}}\n\xed\xa0\x80\n");
    home.write("bad/big/archived_sessions/a.jsonl",
               RolloutFixtures::rateLimitLine(rl) + std::string(10 * 1024 * 1024, '\n'));
    home.write("bad/unreadable/sessions/a.jsonl", RolloutFixtures::rateLimitLine(rl));
    ::chmod((bad / "unreadable/sessions").c_str(), 0);
    home.write("bad/plainfile", "x");
    for (const char* dir : {"missing", "binary", "utf8", "big", "unreadable", "plainfile"}) {
        if (std::string(dir) == "unreadable" && ::geteuid() == 0)
            continue; // permissions do not bind root
        auto res = runProcess({gaugeletBinary(), "--selftest-rollouts", (bad / dir).string()});
        EXPECT_EQ(res.exitCode, 0) << dir;
        EXPECT_EQ(res.out, "null\n") << dir;
    }
}

class SelftestFetchProcessTest : public ::testing::Test {
protected:
    std::map<std::string, std::optional<std::string>> env() const {
        return {{"HOME", home.path().string()},
                {"CODEX_HOME", (home.path() / "codexhome").string()},
                {"GAUGELET_CHATGPT_BASE_URL", server.base()}};
    }
    TempHome home;
    UsageServer server;
};

TEST_F(SelftestFetchProcessTest, PrintsEachAccountWithoutSecrets) {
    const std::string idToken = makeJWT(R"({"email":"secret.person@example.com"})");
    home.write(
        "codexhome/auth.json",
        json{{"tokens", {{"access_token", "live-token-1"}, {"account_id", "acct-1"}, {"id_token", idToken}}}}.dump());
    home.write(".codex/accounts/z.json", json{{"tokens", {{"access_token", "dead-token-2"}}}}.dump());
    json body = {
        {"plan_type", "plus"},
        {"rate_limit",
         {{"primary_window", {{"used_percent", 12}, {"limit_window_seconds", 18000}, {"reset_at", 1893456000}}}}},
        {"additional_rate_limits",
         {{{"limit_name", "Mini"},
           {"rate_limit", {{"primary_window", {{"used_percent", 3}, {"window_minutes", 10080}}}}}}}}};
    server.on("live-token-1", {200, body.dump()});
    server.on("dead-token-2", {401, "{\"detail\":\"expired\"}"});

    auto r = runProcess({gaugeletBinary(), "--selftest-fetch"}, env());
    EXPECT_EQ(r.exitCode, 0);
    auto statuses = codexStatuses(r.out);
    ASSERT_EQ(statuses.size(), 2u) << r.out;

    const json& live = statuses[0];
    EXPECT_EQ(live["accountID"], "acct-1");
    EXPECT_EQ(live["accountLabel"], "s********@example.com");
    EXPECT_EQ(live["source"], "live");
    EXPECT_EQ(live["state"], "ok");
    EXPECT_EQ(live["planType"], "plus");
    EXPECT_EQ(live["groups"][0]["windows"][0]["id"], "codex.acct-1.general.300");
    EXPECT_EQ(live["groups"][0]["windows"][0]["resetsAt"], "2030-01-01T00:00:00Z");
    EXPECT_EQ(live["groups"][1]["title"], "Mini");
    EXPECT_EQ(live["groups"][1]["windows"][0]["labelKey"], "window.week");

    const json& dead = statuses[1];
    EXPECT_EQ(dead["accountID"], (home.path() / ".codex/accounts/z.json").string());
    EXPECT_EQ(dead["noteKey"], "state.expiredToken.codex");
    EXPECT_EQ(dead["state"], "notConnected");
    EXPECT_FALSE(dead.contains("accountLabel"));

    for (const std::string& secret : {std::string("live-token-1"), std::string("dead-token-2"), idToken,
                                      std::string("secret.person@example.com")}) {
        EXPECT_EQ(r.out.find(secret), std::string::npos) << secret;
        EXPECT_EQ(r.err.find(secret), std::string::npos) << secret;
    }
    EXPECT_EQ(server.received().size(), 2u);
}

TEST_F(SelftestFetchProcessTest, NothingOnDiskPrintsThePlaceholder) {
    auto r = runProcess({gaugeletBinary(), "--selftest-fetch"}, env());
    EXPECT_EQ(r.exitCode, 0);
    auto statuses = codexStatuses(r.out);
    ASSERT_EQ(statuses.size(), 1u) << r.out;
    EXPECT_EQ(statuses[0]["accountID"], "");
    EXPECT_EQ(statuses[0]["noteKey"], "state.notConnected.codex");
    EXPECT_EQ(statuses[0]["source"], "localEstimate");
    EXPECT_TRUE(server.received().empty());
}
} // namespace
