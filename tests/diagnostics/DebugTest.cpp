#include <gtest/gtest.h>

#include <sstream>

#include "core/Clock.h"
#include "core/Dates.h"
#include "diagnostics/Debug.h"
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
        Debug::run(which, services, out);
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
    keychain->add("Claude Code-credentials", std::nullopt,
                  json{{"claudeAiOauth",
                        {{"accessToken", "sk-ant-oat01-SECRETSECRET"}, {"expiresAt", expiresMs},
                         {"subscriptionType", "max"}}}}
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
    auto r = runProcess({gaugeletBinary(), "--debug-endpoints", "all"},
                        {{"DBUS_SESSION_BUS_ADDRESS", std::nullopt}});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "codex: no auth.json\nkeychain service: <none>\nclaude: no credentials readable\n");
}
