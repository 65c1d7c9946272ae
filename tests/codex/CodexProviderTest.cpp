#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "RolloutFixtures.h"
#include "codex/CodexProvider.h"
#include "core/Clock.h"
#include "core/Dates.h"
#include "platform/HttpClient.h"
#include "support/Jwt.h"
#include "support/TempHome.h"
#include "support/UsageServer.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {
const TimePoint kNow = *Dates::parseISO8601("2026-06-01T12:00:00Z", false);

json windowJSON(double percent, int seconds, double resetAt) {
    return {{"used_percent", percent}, {"limit_window_seconds", seconds}, {"reset_at", resetAt}};
}

std::string credential(const std::string& token, const std::optional<std::string>& accountId,
                       const std::optional<std::string>& idToken = std::nullopt) {
    json tokens = {{"access_token", token}, {"refresh_token", "refresh-secret"}};
    if (accountId)
        tokens["account_id"] = *accountId;
    if (idToken)
        tokens["id_token"] = *idToken;
    return json{{"OPENAI_API_KEY", nullptr}, {"tokens", tokens}}.dump();
}

// A listening socket on 127.0.0.1 that never accepts: connections queue and are never answered.
class SilentPort {
public:
    SilentPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("socket set-up failed");
        port_ = ntohs(addr.sin_port);
    }
    ~SilentPort() { close(); }
    void close() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

class CodexProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        Clock::setSource([] { return kNow; });
        home.setEnv("GAUGELET_CHATGPT_BASE_URL", server.base());
    }
    void TearDown() override { Clock::setSource({}); }

    fs::path addCredential(const std::string& relative, const std::string& content) {
        return home.write(relative, content);
    }
    void addRollout(double percent) {
        json rl = {{"primary", RolloutFixtures::windowObject(percent, 300, kNow + 1h)}, {"plan_type", "pro"}};
        RolloutFixtures::writeFile(home.path() / ".codex/sessions/r.jsonl", RolloutFixtures::rateLimitLine(rl),
                                   kNow - 5min);
    }
    std::vector<ProviderStatus> fetch(std::chrono::milliseconds timeout = 10s) {
        return CodexProvider(makeDefaultHttpClient(), timeout).fetchAll();
    }

    TempHome home;
    UsageServer server;
};

TEST_F(CodexProviderTest, LiveStatusWithMainAndAdditionalLimits) {
    const std::string idToken = makeJWT(R"({"email":"token.owner@example.com"})");
    addCredential(".codex/auth.json", credential("tok-main", "acct-1", idToken));
    json body = {
        {"plan_type", "plus"},
        {"rate_limit",
         {{"primary_window", windowJSON(42.5, 18000, 1780315200)},
          {"secondary_window", windowJSON(7, 604800, 1780900000)}}},
        {"additional_rate_limits",
         {{{"limit_name", "GPT-5-Codex-Mini"}, {"rate_limit", {{"primary_window", windowJSON(3, 18000, 1780315200)}}}},
          {{"metered_feature", "codex_other"}, {"rate_limit", {{"secondary", windowJSON(60, 604800, 1780900000)}}}},
          {{"limit_name", nullptr}, {"rate_limit", {{"primary", {{"used_percent", 1}}}}}},
          {{"limit_name", "empty"}, {"rate_limit", json::object()}}}}};
    server.on("tok-main", {200, body.dump()});

    auto statuses = fetch();
    ASSERT_EQ(statuses.size(), 1u);
    const auto& s = statuses[0];
    EXPECT_EQ(s.providerID, "codex");
    EXPECT_EQ(s.accountID, "acct-1");
    EXPECT_EQ(s.accountLabel, "t********@example.com");
    EXPECT_EQ(s.planType, "plus");
    EXPECT_EQ(s.source, StatusSource::live);
    EXPECT_EQ(s.state, ConnectionState::ok);
    EXPECT_FALSE(s.noteKey);
    EXPECT_EQ(s.lastUpdated, kNow);

    ASSERT_EQ(s.groups.size(), 4u);
    EXPECT_FALSE(s.groups[0].title);
    ASSERT_EQ(s.groups[0].windows.size(), 2u);
    EXPECT_EQ(s.groups[0].windows[0].id, "codex.acct-1.general.300");
    EXPECT_EQ(s.groups[0].windows[0].usedPercent, 42.5);
    EXPECT_EQ(s.groups[0].windows[0].resetsAt, Dates::fromUnixSeconds(1780315200));
    EXPECT_EQ(s.groups[0].windows[1].id, "codex.acct-1.general.10080");
    EXPECT_EQ(s.groups[1].title, "GPT-5-Codex-Mini");
    EXPECT_EQ(s.groups[1].windows.at(0).id, "codex.acct-1.GPT-5-Codex-Mini.300");
    EXPECT_EQ(s.groups[2].title, "codex_other");
    EXPECT_EQ(s.groups[2].windows.at(0).id, "codex.acct-1.codex_other.10080");
    EXPECT_EQ(s.groups[3].title, "\u2014");
    EXPECT_EQ(s.groups[3].windows.at(0).id, "codex.acct-1.\u2014.0");

    auto requests = server.received();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.path, "/backend-api/wham/usage");
    // Exactly these headers: no cache or encoding headers of the client's own.
    const std::multimap<std::string, std::string> expected = {{"Authorization", "Bearer tok-main"},
                                                              {"Accept", "application/json"},
                                                              {"User-Agent", "Gaugelet/1.0"},
                                                              {"ChatGPT-Account-Id", "acct-1"}};
    EXPECT_EQ(r.sent(), expected);
}

TEST_F(CodexProviderTest, OnlyAdditionalLimitsGiveOnlyTitledGroups) {
    addCredential(".codex/auth.json", credential("tok", "acct"));
    json body = {{"email", "reply@example.com"},
                 {"rate_limit", {{"primary_window", nullptr}, {"secondary_window", {{"used_percent", "n/a"}}}}},
                 {"additional_rate_limits",
                  {{{"limit_name", "Extra"},
                    {"rate_limit",
                     {{"secondary_window", windowJSON(9, 604800, 1780900000)},
                      {"primary_window", windowJSON(4, 18000, 1780315200)}}}}}}};
    server.on("tok", {200, body.dump()});
    auto s = fetch().at(0);
    EXPECT_EQ(s.accountLabel, "r****@example.com"); // the response's e-mail wins
    EXPECT_FALSE(s.planType);
    ASSERT_EQ(s.groups.size(), 1u);
    EXPECT_EQ(s.groups[0].title, "Extra");
    ASSERT_EQ(s.groups[0].windows.size(), 2u);
    EXPECT_EQ(s.groups[0].windows[0].windowMinutes, 300);
    EXPECT_EQ(s.groups[0].windows[1].windowMinutes, 10080);
}

TEST_F(CodexProviderTest, AdditionalLimitsWithANonObjectAreIgnoredAsAWhole) {
    addCredential(".codex/auth.json", credential("tok", "acct"));
    json extra = {{"limit_name", "Extra"}, {"rate_limit", {{"primary", windowJSON(4, 18000, 1780315200)}}}};
    json body = {{"rate_limit", {{"primary", windowJSON(1, 18000, 1780315200)}}},
                 {"additional_rate_limits", json::array({extra, "stray"})}};
    server.on("tok", {200, body.dump()});
    auto s = fetch().at(0);
    ASSERT_EQ(s.groups.size(), 1u);
    EXPECT_FALSE(s.groups[0].title);
}

TEST_F(CodexProviderTest, EveryFailureBecomesTheExpiredCredentialNote) {
    const std::string good = json{{"rate_limit", {{"primary", windowJSON(5, 18000, 1780315200)}}}}.dump();
    struct Case {
        const char* name;
        int status;
        std::string body;
    } cases[] = {
        {"401", 401, good},
        {"429", 429, good},
        {"500", 500, good},
        {"redirect", 302, good},
        {"not JSON", 200, "<html>sign in</html>"},
        {"JSON array", 200, "[" + good + "]"},
        {"no usable window", 200, R"({"rate_limit":{"primary":{"window_minutes":300}},"additional_rate_limits":[]})"},
        {"deeply nested", 200, std::string(200000, '[') + std::string(200000, ']')},
    };
    addCredential(".codex/auth.json", credential("tok", "acct", makeJWT(R"({"email":"owner@example.com"})")));
    for (const auto& c : cases) {
        server.on("tok", {c.status, c.body});
        auto statuses = fetch();
        ASSERT_EQ(statuses.size(), 1u) << c.name;
        const auto& s = statuses[0];
        EXPECT_EQ(s.accountID, "acct") << c.name;
        EXPECT_EQ(s.accountLabel, "o****@example.com") << c.name;
        EXPECT_TRUE(s.groups.empty()) << c.name;
        EXPECT_EQ(s.source, StatusSource::localEstimate) << c.name;
        EXPECT_EQ(s.state, ConnectionState::notConnected) << c.name;
        EXPECT_EQ(s.noteKey, "state.expiredToken.codex") << c.name;
        EXPECT_EQ(s.lastUpdated, kNow) << c.name;
    }
}

TEST_F(CodexProviderTest, SingleFailingCredentialShowsTheRolloutFigures) {
    addRollout(31);
    addCredential(".codex/auth.json", credential("tok", "acct", makeJWT(R"({"email":"owner@example.com"})")));
    server.on("tok", {401, "{}"});
    auto statuses = fetch();
    ASSERT_EQ(statuses.size(), 1u);
    const auto& s = statuses[0];
    EXPECT_EQ(s.accountID, "acct");
    EXPECT_EQ(s.accountLabel, "o****@example.com");
    EXPECT_EQ(s.noteKey, "state.expiredToken.codex");
    EXPECT_EQ(s.state, ConnectionState::ok);
    EXPECT_EQ(s.source, StatusSource::localSnapshot);
    EXPECT_EQ(s.planType, "pro");
    ASSERT_EQ(s.allWindows().size(), 1u);
    EXPECT_EQ(s.allWindows()[0].usedPercent, 31);
    EXPECT_EQ(s.allWindows()[0].id, "codex.general.300");
}

TEST_F(CodexProviderTest, TransportFailuresAndTimeouts) {
    addCredential(".codex/auth.json", credential("tok", "acct"));
    SilentPort silent;
    SilentPort refused;
    refused.close();
    for (const auto& base : {silent.base(), refused.base()}) {
        home.setEnv("GAUGELET_CHATGPT_BASE_URL", base);
        auto statuses = fetch(300ms);
        ASSERT_EQ(statuses.size(), 1u) << base;
        EXPECT_EQ(statuses[0].noteKey, "state.expiredToken.codex") << base;
        EXPECT_EQ(statuses[0].accountID, "acct") << base;
        EXPECT_FALSE(statuses[0].accountLabel) << base;
    }
}

TEST_F(CodexProviderTest, TwoCredentialsFirstFailingRunInFileOrderWithoutTheRollout) {
    addRollout(31);
    addCredential(".codex/auth.json", credential("tok-a", "acct-a"));
    addCredential(".codex/accounts/b.json", credential("tok-b", "acct-b"));
    server.on("tok-a", {500, "{}"});
    server.on("tok-b", {200, json{{"rate_limit", {{"primary", windowJSON(12, 18000, 1780315200)}}}}.dump()});
    auto statuses = fetch();
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[0].accountID, "acct-a");
    EXPECT_EQ(statuses[0].source, StatusSource::localEstimate);
    EXPECT_EQ(statuses[0].noteKey, "state.expiredToken.codex");
    EXPECT_TRUE(statuses[0].groups.empty());
    EXPECT_EQ(statuses[1].accountID, "acct-b");
    EXPECT_EQ(statuses[1].source, StatusSource::live);
    auto requests = server.received();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].headers.find("Authorization")->second, "Bearer tok-a");
    EXPECT_EQ(requests[1].headers.find("Authorization")->second, "Bearer tok-b");
}

TEST_F(CodexProviderTest, CredentialWithoutAccountIdIsKeyedByItsPath) {
    fs::create_directories(home.path() / "profiles");
    home.setEnv("CODEX_HOME", (home.path() / "profiles/../.codex/").string());
    fs::path file =
        addCredential(".codex/auth-work.json",
                      json{{"tokens", {{"access_token", "tok"}}}, {"user", {{"email", "file@example.com"}}}}.dump());
    server.on("tok", {200, json{{"rate_limit", {{"primary", windowJSON(12, 18000, 1780315200)}}}}.dump()});
    auto s = fetch().at(0);
    EXPECT_EQ(s.accountID, file.string());
    EXPECT_EQ(s.allWindows().at(0).id, "codex." + file.string() + ".general.300");
    EXPECT_EQ(s.accountLabel, "f***@example.com");
    auto requests = server.received();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].headers.count("ChatGPT-Account-Id"), 0u);
}

TEST_F(CodexProviderTest, EmptyAccountIdIsStillSent) {
    // The test server's parser drops empty header values, so this request is read raw.
    SilentPort port;
    std::string raw;
    std::thread peer([&] {
        int c = ::accept(port.fd(), nullptr, nullptr);
        char buf[4096];
        while (raw.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = ::read(c, buf, sizeof buf);
            if (n <= 0)
                break;
            raw.append(buf, size_t(n));
        }
        const char reply[] = "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        (void)!::write(c, reply, sizeof reply - 1);
        ::close(c);
    });
    home.setEnv("GAUGELET_CHATGPT_BASE_URL", port.base());
    addCredential(".codex/auth.json", credential("tok", ""));
    auto statuses = fetch(5s);
    peer.join();
    EXPECT_EQ(statuses.at(0).accountID, "");
    EXPECT_NE(raw.find("\r\nChatGPT-Account-Id:"), std::string::npos) << raw;
}

TEST_F(CodexProviderTest, UnusableCredentialsAreIgnored) {
    struct Case {
        const char* file;
        std::string content;
    } unusable[] = {
        {".codex/auth.json", credential("", "acct")},
        {".codex/auth-2.json", R"({"tokens":{"access_token":42}})"},
        {".codex/auth-3.json", R"({"tokens":"tok"})"},
        {".codex/auth-4.json", R"(["tok"])"},
        {".codex/auth-5.json", std::string("\x00\xff\xfe binary \x89PNG", 16)},
        {".codex/accounts/deep.json", std::string(100000, '[')},
    };
    for (const auto& c : unusable)
        home.write(c.file, c.content);
    ASSERT_EQ(::mkfifo((home.path() / ".codex/auth-fifo.json").c_str(), 0600), 0); // must not block

    auto statuses = fetch();
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].accountID, "");
    EXPECT_EQ(statuses[0].state, ConnectionState::notConnected);
    EXPECT_EQ(statuses[0].noteKey, "state.notConnected.codex");
    EXPECT_EQ(statuses[0].source, StatusSource::localEstimate);
    EXPECT_TRUE(server.received().empty());

    addRollout(44);
    statuses = fetch();
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].accountID, "rollout");
    EXPECT_FALSE(statuses[0].noteKey);
    EXPECT_EQ(statuses[0].allWindows().at(0).usedPercent, 44);
}

TEST_F(CodexProviderTest, LabelFallsBackToTheFileAndShowsAddressesWithoutAtUnmasked) {
    addCredential(".codex/auth.json",
                  json{{"tokens", {{"access_token", "tok"}, {"account_id", "a"}, {"id_token", "garbage.!!.x"}}},
                       {"profile", {{"email", "prof@example.com"}}}}
                      .dump());
    json body = {{"email", "not-an-address"}, {"rate_limit", {{"primary", windowJSON(1, 18000, 1780315200)}}}};
    server.on("tok", {200, body.dump()});
    EXPECT_EQ(fetch().at(0).accountLabel, "not-an-address");
    body.erase("email");
    server.on("tok", {200, body.dump()});
    EXPECT_EQ(fetch().at(0).accountLabel, "p***@example.com");
}

TEST(CodexWindowsTest, KeyOrderSortedByLengthAndExpiredKept) {
    Clock::setSource([] { return kNow; });
    json rl = {{"secondary", {{"used_percent", 1}, {"window_minutes", 300}}},
               {"primary", {{"used_percent", 2}, {"window_minutes", 300}, {"resets_at", 1000}}},
               {"secondary_window", {{"used_percent", 3}, {"window_minutes", 10080}}},
               {"primary_window", {{"used_percent", 4}, {"resets_in_seconds", 60}}}};
    auto ws = CodexProvider::windows(rl, "p");
    Clock::setSource({});
    std::vector<std::pair<std::string, double>> got;
    for (const auto& w : ws)
        got.emplace_back(w.id, *w.usedPercent);
    EXPECT_EQ(got,
              (std::vector<std::pair<std::string, double>>{{"p.0", 4}, {"p.300", 2}, {"p.300", 1}, {"p.10080", 3}}));
    EXPECT_EQ(ws[0].resetsAt, kNow + 60s);
    EXPECT_TRUE(CodexProvider::windows(json::array(), "p").empty());
}
} // namespace
