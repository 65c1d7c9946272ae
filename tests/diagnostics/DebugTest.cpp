#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "core/Clock.h"
#include "core/Dates.h"
#include "core/UsageJSON.h"
#include "diagnostics/Debug.h"
#include "diagnostics/DebugEndpoints.h"
#include "platform/HttpClient.h"
#include "support/FakeKeychain.h"
#include "support/Process.h"
#include "support/TempHome.h"
#include "support/UsageServer.h"

using nlohmann::json;

namespace {
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    for (std::string l; std::getline(ss, l);)
        out.push_back(l);
    return out;
}

class DebugTest : public ::testing::Test {
protected:
    void SetUp() override {
        home.setEnv("GAUGELET_CHATGPT_BASE_URL", server.base());
        home.setEnv("GAUGELET_ANTHROPIC_BASE_URL", server.base());
        services.http = makeDefaultHttpClient();
        services.keychain = keychain;
    }
    std::string run(const std::string& which) {
        std::ostringstream out;
        DebugEndpoints::run(which, services, out);
        return out.str();
    }

    TempHome home;
    UsageServer server;
    std::shared_ptr<FakeKeychain> keychain = std::make_shared<FakeKeychain>();
    PlatformServices services;
};
} // namespace

TEST(DebugRedact, SecretsAndLongStrings) {
    const std::string sixty(60, 'x'), sixtyOne(61, 'y');
    json payload = {
        {"access_token", "short"},
        {"nested", {{"refreshToken", {{"deep", 1}}}, {"plan", "pro"}}},
        {"list", json::array({{{"id_token", "t1"}}, {{"id_token", "t2"}, {"keep", 3}}})},
        {"authorization", {{"scheme", "Bearer"}}},
        {"Authorization", "Bearer abc"}, // letter case does not let a secret through
        {"ACCOUNT_ID", "acct"},
        {"sixty", sixty},
        {"sixtyOne", sixtyOne},
        {"accented", std::string(60, 'a') + "e\u0301"}, // 61 characters, 63 bytes
        {"number", 4.5},
        {"tokens", json::array({"x"})},
    };
    json r = Debug::redact(payload, "");
    EXPECT_EQ(r["access_token"], "<redacted>");
    EXPECT_EQ(r["nested"]["refreshToken"], "<redacted>");
    EXPECT_EQ(r["nested"]["plan"], "pro");
    EXPECT_EQ(r["list"][0]["id_token"], "<redacted>");
    EXPECT_EQ(r["list"][1]["id_token"], "<redacted>");
    EXPECT_EQ(r["list"][1]["keep"], 3);
    EXPECT_EQ(r["authorization"], "<redacted>");
    EXPECT_EQ(r["Authorization"], "<redacted>");
    EXPECT_EQ(r["ACCOUNT_ID"], "<redacted>");
    EXPECT_EQ(r["sixty"], sixty);
    EXPECT_EQ(r["sixtyOne"], "<long:61>");
    EXPECT_EQ(r["accented"], "<long:61>");
    EXPECT_EQ(r["number"], 4.5);
    EXPECT_EQ(r["tokens"], json::array({"x"}));
    // Array elements are judged by their own keys, never by the array's.
    EXPECT_EQ(Debug::redact(json::array({"a"}), "id_token"), "<redacted>");
    EXPECT_EQ(Debug::redact(json{{"arr", json::array({"a"})}}, ""), (json{{"arr", json::array({"a"})}}));
}

TEST(DebugRedact, DumpPrintsSortedPrettyJSONOrAPlainLine) {
    std::ostringstream out;
    Debug::dump("codex payload", json{{"b", 1}, {"a", {{"id_token", "x"}}}}, out);
    Debug::dump("claude payload", json("plain"), out);
    EXPECT_EQ(out.str(), "--- codex payload ---\n{\n  \"a\": {\n    \"id_token\": \"<redacted>\"\n  },\n  \"b\": 1\n}\n"
                         "--- claude payload --- \"plain\"\n");
}

TEST(DebugRedact, NestingPastTheCapPrintsAMarker) {
    const int cap = Debug::maxDepth;
    auto arrays = [](int n, const std::string& inner = "") {
        return std::string(size_t(n), '[') + inner + std::string(size_t(n), ']');
    };
    auto objects = [](int n, const std::string& inner) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += "{\"k\":";
        return s + inner + std::string(size_t(n), '}');
    };
    // Every body nests at least to the cap, so what is printed nests exactly that deep.
    struct Case {
        const char* name;
        std::string body;
        bool marker;
    };
    const std::vector<Case> cases = {
        {"arrays up to the cap", arrays(cap, "1"), false},
        {"arrays one past the cap", arrays(cap + 1), true},
        {"objects one past the cap", objects(cap, "{\"plan\":\"pro\"}"), true},
        {"a secret just past the cap is still hidden", objects(cap, "{\"access_token\":\"s3cr3t\"}"), true},
        {"a secret at the cap is redacted, not cut", objects(cap - 1, "{\"access_token\":[\"s3cr3t\"]}"), false},
        {"twenty thousand arrays", arrays(20000), true},
        {"a million arrays beside a plain member", "{\"plan\":\"pro\",\"x\":" + arrays(1000000) + "}", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ostringstream out;
        Debug::printBody("codex payload", c.body, out);
        const std::string text = out.str();
        const std::string header = "--- codex payload ---\n";
        ASSERT_EQ(text.substr(0, header.size()), header);
        const json printed = json::parse(text.substr(header.size()), nullptr, false);
        ASSERT_FALSE(printed.is_discarded());
        EXPECT_EQ(c.marker, text.find("\"<too deep>\"") != std::string::npos);
        EXPECT_FALSE(UsageJSON::nestedDeeperThan(printed, size_t(cap)));
        EXPECT_TRUE(UsageJSON::nestedDeeperThan(printed, size_t(cap - 1)));
        EXPECT_EQ(text.find("s3cr3t"), std::string::npos);
    }
    // Up to the cap nothing changes.
    const json full = json::parse(objects(cap - 1, "[1]"));
    EXPECT_EQ(Debug::redact(full, ""), full);
}

TEST_F(DebugTest, UnknownSelectorDoesNothing) {
    EXPECT_EQ(run("everything"), "");
    EXPECT_TRUE(server.received().empty());
}

TEST_F(DebugTest, CodexWithoutAuthFile) {
    EXPECT_EQ(run("codex"), "codex: no auth.json\n");
    EXPECT_TRUE(server.received().empty());
}

TEST_F(DebugTest, CodexProbesSendTheRequestsAndRedactTheAnswers) {
    home.write(".codex/auth.json", R"({"tokens":{"access_token":"tok-123","account_id":"acct-9"}})");
    server.on("tok-123", {200, R"({"plan_type":"plus","access_token":"leak","rate_limit":{"primary_window":{}}})"});
    const std::string out = run("codex");
    const auto l = lines(out);
    ASSERT_GE(l.size(), 3u);
    EXPECT_EQ(l[0], "codex " + server.base() + "/backend-api/wham/usage -> HTTP 200");
    EXPECT_EQ(l[1], "--- codex payload ---");
    EXPECT_NE(out.find("codex " + server.base() + "/backend-api/wham/usage?include_all=true -> HTTP 200"),
              std::string::npos);
    EXPECT_NE(out.find("codex " + server.base() + "/backend-api/codex/usage -> HTTP 200"), std::string::npos);
    EXPECT_EQ(out.find("leak"), std::string::npos);
    EXPECT_EQ(out.find("tok-123"), std::string::npos);
    EXPECT_EQ(out.find("acct-9"), std::string::npos);

    const auto got = server.received();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].path, "/backend-api/wham/usage");
    EXPECT_EQ(got[1].path, "/backend-api/wham/usage");
    EXPECT_EQ(got[2].path, "/backend-api/codex/usage");
    for (const auto& r : got) {
        EXPECT_EQ(r.headers.find("Authorization")->second, "Bearer tok-123");
        EXPECT_EQ(r.headers.find("Accept")->second, "application/json");
        EXPECT_EQ(r.headers.find("ChatGPT-Account-Id")->second, "acct-9");
    }
}

TEST_F(DebugTest, CodexNonJSONBodiesAndMissingAccountId) {
    home.write(".codex/auth.json", R"({"tokens":{"access_token":""}})");
    const std::string page = "<html><body>" + std::string(500, 'e') + "</body></html>";
    server.fallback({502, page});
    auto out = lines(run("codex"));
    ASSERT_EQ(out.size(), 6u);
    EXPECT_EQ(out[0], "codex " + server.base() + "/backend-api/wham/usage -> HTTP 502");
    EXPECT_EQ(out[1], page.substr(0, 400));
    for (const auto& r : server.received())
        EXPECT_EQ(r.headers.count("ChatGPT-Account-Id"), 0u);

    server.fallback({200, std::string("\xff\xfe\x00\x01 binary", 10)});
    out = lines(run("codex"));
    ASSERT_EQ(out.size(), 6u);
    EXPECT_EQ(out[1], "<binary>");
}

TEST_F(DebugTest, CodexRequestFailure) {
    home.write(".codex/auth.json", R"({"tokens":{"access_token":"t"}})");
    home.setEnv("GAUGELET_CHATGPT_BASE_URL", "http://127.0.0.1:1");
    auto out = lines(run("codex"));
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], "codex http://127.0.0.1:1/backend-api/wham/usage: request failed");
    EXPECT_EQ(out[2], "codex http://127.0.0.1:1/backend-api/codex/usage: request failed");
}

TEST_F(DebugTest, ClaudeWithoutKeychainItem) {
    EXPECT_EQ(run("claude"), "keychain service: <none>\nclaude: no credentials readable\n");
    EXPECT_TRUE(server.received().empty());
}

TEST_F(DebugTest, ClaudeProbesShowOnlyTheTokenPrefix) {
    Clock::setSource([] { return *Dates::parseISO8601("2026-06-01T12:00:00Z", false); });
    const double expiresMs = Dates::toUnixSeconds(*Dates::parseISO8601("2026-06-01T11:00:00Z", false)) * 1000;
    keychain->add(
        "Claude Code-credentials", std::nullopt,
        json{{"claudeAiOauth",
              {{"accessToken", "sk-ant-oat01-SECRETSECRET"}, {"expiresAt", expiresMs}, {"subscriptionType", "max"}}}}
            .dump());
    server.fallback({200, R"({"five_hour":{"utilization":12},"refresh_token":"r"})"});
    const std::string out = run("claude");
    Clock::setSource({});
    const auto l = lines(out);
    ASSERT_GE(l.size(), 5u);
    EXPECT_EQ(l[0], "keychain service: Claude Code-credentials");
    EXPECT_EQ(l[1], "expiresAt: 2026-06-01T11:00:00Z (expired: true) \u00b7 plan: max");
    EXPECT_EQ(l[2], "token length: 25, prefix: sk-ant-o\u2026");
    EXPECT_EQ(l[3], "claude " + server.base() + "/api/oauth/usage [claude-code/2.1.0] -> HTTP 200");
    EXPECT_NE(out.find("claude " + server.base() + "/api/oauth/usage [claude-cli/2.1.0 (external, cli)] -> HTTP 200"),
              std::string::npos);
    EXPECT_NE(out.find("claude " + server.base() + "/api/oauth/profile [claude-code/2.1.0] -> HTTP 200"),
              std::string::npos);
    EXPECT_EQ(out.find("SECRETSECRET"), std::string::npos);
    EXPECT_NE(out.find("\"refresh_token\": \"<redacted>\""), std::string::npos);

    const auto got = server.received();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2].path, "/api/oauth/profile");
    for (const auto& r : got) {
        EXPECT_EQ(r.headers.find("Authorization")->second, "Bearer sk-ant-oat01-SECRETSECRET");
        EXPECT_EQ(r.headers.find("anthropic-beta")->second, "oauth-2025-04-20");
    }
    EXPECT_EQ(got[0].headers.count("anthropic-version"), 0u);
    EXPECT_EQ(got[1].headers.find("anthropic-version")->second, "2023-06-01");
}

TEST(DebugProcess, AllRunsAndExitsZero) {
    TempHome home;
    home.setEnv("GAUGELET_CHATGPT_BASE_URL", "http://127.0.0.1:1");
    auto r = runProcess({gaugeletBinary(), "--debug-endpoints", "all"}, {{"DBUS_SESSION_BUS_ADDRESS", std::nullopt}});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "codex: no auth.json\nkeychain service: <none>\nclaude: no credentials readable\n"
                     "gemini sign-in: <unset>\ngemini: no credentials readable\n");
}

// An answer nested far deeper than the stack allows still prints, and the mode still exits 0.
TEST(DebugProcess, DeeplyNestedAnswerPrintsAMarkerAndExitsZero) {
    TempHome home;
    UsageServer server;
    home.write(".codex/auth.json", R"({"tokens":{"access_token":"tok-123"}})");
    home.setEnv("GAUGELET_CHATGPT_BASE_URL", server.base());
    server.fallback({200, std::string(20000, '[') + std::string(20000, ']')});
    auto r = runProcess({gaugeletBinary(), "--debug-endpoints", "codex"}, {{"DBUS_SESSION_BUS_ADDRESS", std::nullopt}});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const auto l = lines(r.out);
    ASSERT_FALSE(l.empty());
    EXPECT_EQ(l[0], "codex " + server.base() + "/backend-api/wham/usage -> HTTP 200");
    EXPECT_EQ(l[1], "--- codex payload ---");
    EXPECT_EQ(std::count(l.begin(), l.end(), "--- codex payload ---"), 3);
    const std::string marker = "\"<too deep>\"";
    size_t markers = 0;
    for (size_t at = r.out.find(marker); at != std::string::npos; at = r.out.find(marker, at + 1))
        ++markers;
    EXPECT_EQ(markers, 3u);
    EXPECT_EQ(server.received().size(), 3u);
}
