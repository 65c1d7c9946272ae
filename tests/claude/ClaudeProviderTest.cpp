#include <gtest/gtest.h>

#include "claude/ClaudeProvider.h"
#include "core/Clock.h"
#include "core/Dates.h"
#include "core/Prefs.h"
#include "support/FakeKeychain.h"
#include "support/TempHome.h"
#include "support/UsageServer.h"

using namespace std::chrono;
using TimePoint = system_clock::time_point;

namespace {
const TimePoint kNow = sys_days{2025y / 3 / 1} + 9h;
const std::string kFileDoc =
    R"({"claudeAiOauth":{"accessToken":"file-token","subscriptionType":"pro"},"email":"carol@example.com"})";
const std::string kKeychainDoc = R"({"claudeAiOauth":{"accessToken":"kc-token","subscriptionType":"max"}})";
const std::string kUsage = R"({"five_hour":{"utilization":12,"resets_at":"2025-03-01T12:00:00Z"}})";

class ClaudeProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        home.setEnv("GAUGELET_ANTHROPIC_BASE_URL", server.base());
        Clock::setSource([this] { return now; });
        ClaudeProvider::resetLiveCache();
        keychain = std::make_shared<FakeKeychain>();
    }
    void TearDown() override {
        Clock::setSource({});
        ClaudeProvider::resetLiveCache();
    }

    std::filesystem::path writeCredentialsFile(const std::string& doc = kFileDoc) {
        return home.write(".claude/.credentials.json", doc);
    }
    std::vector<ProviderStatus> fetch() {
        ClaudeProvider provider(makeDefaultHttpClient(), keychain, seconds(5));
        return provider.fetchAll();
    }

    TempHome home;
    UsageServer server;
    TimePoint now = kNow;
    std::shared_ptr<FakeKeychain> keychain;
};

struct ExpectedWindow {
    std::string member;
    std::string labelKey;
    double used;
    std::optional<TimePoint> resetsAt;
};
} // namespace

TEST_F(ClaudeProviderTest, UsageResponses) {
    const auto path = writeCredentialsFile().string();
    Prefs::setBool(Prefs::Keys::claudeKeychainConsent, true);
    const TimePoint noon = sys_days{2025y / 3 / 1} + 12h;
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::vector<ExpectedWindow> windows; // empty: no live status
    };
    const std::vector<Case> cases = {
        {"all four windows, every value form",
         200,
         R"({"five_hour":{"utilization":12.5,"resets_at":"2025-03-01T13:00:00.250+01:00"},
             "seven_day":{"utilization":"37.5","resets_at":"2025-03-01T12:00:00Z"},
             "seven_day_opus":{"utilization":104.2,"resets_at":1740830400},
             "seven_day_sonnet":{"utilization":-3,"resets_at":"next tuesday"},
             "extra":{"utilization":50}})",
         {{"five_hour", "window.5h", 12.5, noon + 250ms},
          {"seven_day", "window.week", 37.5, noon},
          {"seven_day_opus", "window.weekOpus", 100, noon},
          {"seven_day_sonnet", "window.weekSonnet", 0, std::nullopt}}},
        {"opus null, order kept",
         200,
         R"({"seven_day_sonnet":{"utilization":3},"seven_day_opus":null,"seven_day":{"utilization":2},
             "five_hour":{"utilization":1,"resets_at":null}})",
         {{"five_hour", "window.5h", 1, std::nullopt},
          {"seven_day", "window.week", 2, std::nullopt},
          {"seven_day_sonnet", "window.weekSonnet", 3, std::nullopt}}},
        {"numeric string reset is not a date, number is seconds not milliseconds",
         200,
         R"({"five_hour":{"utilization":1,"resets_at":"1740830400"},"seven_day":{"utilization":2,"resets_at":"1740830400.5"}})",
         {{"five_hour", "window.5h", 1, std::nullopt}, {"seven_day", "window.week", 2, std::nullopt}}},
        {"windows without a readable utilization are left out",
         200,
         R"({"five_hour":{"resets_at":"2025-03-01T12:00:00Z"},"seven_day":{"utilization":"lots"},
             "seven_day_opus":[{"utilization":5}],"seven_day_sonnet":{"utilization":9}})",
         {{"seven_day_sonnet", "window.weekSonnet", 9, std::nullopt}}},
        {"no known member", 200, R"({"unknown":{"utilization":5}})", {}},
        {"not JSON", 200, "<html>", {}},
        {"JSON array", 200, "[" + kUsage + "]", {}},
        {"expired token", 401, kUsage, {}},
        {"rate limited", 429, kUsage, {}},
        {"server error", 500, kUsage, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClaudeProvider::resetLiveCache();
        server.fallback({c.status, c.body});
        auto statuses = fetch();
        ASSERT_EQ(statuses.size(), 1u);
        const auto& s = statuses[0];
        if (c.windows.empty()) {
            // Consent is on and the only source failed: the plain placeholder, no hint.
            EXPECT_EQ(s.state, ConnectionState::notConnected);
            EXPECT_EQ(s.noteKey, "state.notConnected.claude");
            EXPECT_EQ(s.source, StatusSource::localEstimate);
            continue;
        }
        EXPECT_EQ(s.providerID, "claude");
        EXPECT_EQ(s.accountID, path);
        EXPECT_EQ(s.accountLabel, "c****@example.com");
        EXPECT_EQ(s.planType, "pro");
        EXPECT_EQ(s.source, StatusSource::live);
        EXPECT_EQ(s.state, ConnectionState::ok);
        EXPECT_EQ(s.lastUpdated, kNow);
        EXPECT_FALSE(s.noteKey);
        ASSERT_EQ(s.groups.size(), 1u);
        EXPECT_FALSE(s.groups[0].title);
        const auto& windows = s.groups[0].windows;
        ASSERT_EQ(windows.size(), c.windows.size());
        for (size_t i = 0; i < windows.size(); ++i) {
            SCOPED_TRACE(c.windows[i].member);
            EXPECT_EQ(windows[i].id, "claude." + path + "." + c.windows[i].member);
            EXPECT_EQ(windows[i].labelKey, c.windows[i].labelKey);
            EXPECT_EQ(windows[i].windowMinutes, c.windows[i].member == "five_hour" ? 300 : 10080);
            EXPECT_DOUBLE_EQ(windows[i].usedPercent.value_or(-1), c.windows[i].used);
            ASSERT_EQ(windows[i].resetsAt.has_value(), c.windows[i].resetsAt.has_value());
            if (c.windows[i].resetsAt) {
                EXPECT_LT(abs(*windows[i].resetsAt - *c.windows[i].resetsAt), 1us);
            }
            EXPECT_FALSE(windows[i].tokensUsed);
            EXPECT_FALSE(windows[i].readAt);
        }
    }
}

TEST_F(ClaudeProviderTest, RequestCarriesExactlyTheTokenAndClaudeHeaders) {
    writeCredentialsFile();
    Prefs::setBool(Prefs::Keys::claudeKeychainConsent, true);
    server.fallback({200, kUsage});
    fetch();
    auto seen = server.received();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/api/oauth/usage");
    const std::multimap<std::string, std::string> expected = {
        {"Authorization", "Bearer file-token"},
        {"anthropic-beta", "oauth-2025-04-20"},
        {"Accept", "application/json"},
        {"User-Agent", "claude-code/2.1.0"},
    };
    EXPECT_EQ(seen[0].sent(), expected);
}

TEST_F(ClaudeProviderTest, AccountLabelPrefersTheResponseEmail) {
    struct Case {
        const char* name;
        std::string credentials;
        std::string response;
        std::optional<std::string> label;
    };
    const std::vector<Case> cases = {
        {"response wins", kFileDoc, R"({"account":{"email_address":"dave@example.net"},"five_hour":{"utilization":1}})",
         "d***@example.net"},
        {"credential e-mail otherwise", kFileDoc, R"({"five_hour":{"utilization":1}})", "c****@example.com"},
        {"none at all", R"({"accessToken":"t"})", R"({"five_hour":{"utilization":1}})", std::nullopt},
    };
    Prefs::setBool(Prefs::Keys::claudeKeychainConsent, true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClaudeProvider::resetLiveCache();
        writeCredentialsFile(c.credentials);
        server.fallback({200, c.response});
        auto statuses = fetch();
        ASSERT_EQ(statuses.size(), 1u);
        EXPECT_EQ(statuses[0].source, StatusSource::live);
        EXPECT_EQ(statuses[0].accountLabel, c.label);
    }
}

TEST_F(ClaudeProviderTest, ThrottleReusesOnlySuccessfulAnswersForThreeMinutes) {
    writeCredentialsFile();
    Prefs::setBool(Prefs::Keys::claudeKeychainConsent, true);
    struct Step {
        const char* name;
        seconds at; // since kNow
        int status;
        bool reset;
        size_t requests; // total sent so far
        bool live;
        std::optional<seconds> updatedAt = std::nullopt; // lastUpdated of the live status
    };
    const std::vector<Step> steps = {
        {"first refresh asks", 0s, 200, false, 1, true, 0s},
        {"60 s later reuses the answer", 60s, 500, false, 1, true, 0s},
        {"179 s later still reuses", 179s, 500, false, 1, true, 0s},
        {"a manual reset asks again", 179s, 200, true, 2, true, 179s},
        {"180 s after that asks again", 359s, 500, false, 3, false},
        {"a failure is not reused", 360s, 500, false, 4, false},
        {"the next success is stored", 361s, 200, false, 5, true, 361s},
        {"and reused", 400s, 500, false, 5, true, 361s},
        {"a clock set back does not keep the old answer", -3600s, 200, false, 6, true, -3600s},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        now = kNow + s.at;
        server.fallback({s.status, kUsage});
        if (s.reset)
            ClaudeProvider::resetLiveCache();
        auto statuses = fetch();
        EXPECT_EQ(server.received().size(), s.requests);
        ASSERT_EQ(statuses.size(), 1u);
        EXPECT_EQ(statuses[0].source == StatusSource::live, s.live);
        if (s.updatedAt) {
            EXPECT_EQ(statuses[0].lastUpdated, kNow + *s.updatedAt);
        }
    }
}

TEST_F(ClaudeProviderTest, ThrottleIsPerSource) {
    writeCredentialsFile();
    keychain->add("Claude Code-credentials", kNow, kKeychainDoc);
    Prefs::setBool(Prefs::Keys::claudeKeychainConsent, true);
    server.fallback({200, kUsage});

    auto first = fetch();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(server.received().size(), 2u);
    // Keychain statuses come before file statuses; the same account in both counts twice.
    EXPECT_EQ(first[0].accountID, "Claude Code-credentials");
    EXPECT_EQ(first[0].planType, "max");
    EXPECT_EQ(first[1].accountID, (home.path() / ".claude/.credentials.json").string());

    now += 30s;
    keychain->add("Claude Code-credentials-2", kNow + 1s, kKeychainDoc);
    auto second = fetch();
    ASSERT_EQ(second.size(), 3u);
    EXPECT_EQ(server.received().size(), 3u) << "only the new source is asked";
    EXPECT_EQ(second[0].accountID, "Claude Code-credentials-2");
    EXPECT_EQ(second[1], first[0]);
    EXPECT_EQ(second[2], first[1]);
}

TEST_F(ClaudeProviderTest, ConsentAndFallbacks) {
    struct Case {
        const char* name;
        bool keychainItem;
        KeychainBackend::Outcome keychainOutcome = KeychainBackend::Outcome::found;
        bool file = false;
        bool consent = false;
        bool desktop = false;
        // expected
        ConnectionState state = ConnectionState::notConnected;
        std::optional<std::string> noteKey = std::nullopt;
        StatusSource source = StatusSource::localEstimate;
        bool consentAfter = false;
        bool secretRead = false;
    };
    using O = KeychainBackend::Outcome;
    using S = ConnectionState;
    const std::vector<Case> cases = {
        {"nothing anywhere, consent off", false, O::found, false, false, false, S::notConnected,
         "state.notConnected.claude"},
        {"nothing anywhere, consent on", false, O::found, false, true, false, S::notConnected,
         "state.notConnected.claude", StatusSource::localEstimate, true},
        {"keychain item without consent", true, O::found, false, false, false, S::needsConsent},
        {"file without consent", false, O::found, true, false, false, S::needsConsent},
        {"keychain item without consent, desktop history", true, O::found, false, false, true, S::ok,
         "claude.connectHint", StatusSource::localSnapshot},
        {"refused read withdraws consent", true, O::denied, false, true, false, S::needsConsent, std::nullopt,
         StatusSource::localEstimate, false, true},
        {"refused read, desktop history", true, O::denied, false, true, true, S::ok, "claude.connectHint",
         StatusSource::localSnapshot, false, true},
        {"endpoint fails with consent: desktop without hint", true, O::found, false, true, true, S::ok, std::nullopt,
         StatusSource::localSnapshot, true, true},
        {"item vanished before the read", true, O::absent, false, true, false, S::notConnected,
         "state.notConnected.claude", StatusSource::localEstimate, true, true},
        {"no source but desktop history", false, O::found, false, false, true, S::ok, std::nullopt,
         StatusSource::localSnapshot},
    };
    server.fallback({429, kUsage});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome caseHome; // a fresh home: files, preferences and desktop history
        caseHome.setEnv("GAUGELET_ANTHROPIC_BASE_URL", server.base());
        keychain = std::make_shared<FakeKeychain>();
        if (c.keychainItem) {
            keychain->add("Claude Code-credentials", kNow, kKeychainDoc);
            keychain->answers["Claude Code-credentials"].outcome = c.keychainOutcome;
        }
        if (c.file)
            caseHome.write(".claude/.credentials.json", kFileDoc);
        if (c.desktop) {
            const auto ms = duration_cast<milliseconds>((now - 5min).time_since_epoch()).count();
            caseHome.write("Library/Application Support/Claude/plan-usage-history.json",
                           R"({"samples":[{"t":)" + std::to_string(ms) + R"(,"u":{"fh":40}}]})");
        }
        Prefs::setBool(Prefs::Keys::claudeKeychainConsent, c.consent);
        const size_t requestsBefore = server.received().size();

        auto statuses = fetch();
        ASSERT_EQ(statuses.size(), 1u);
        const auto& s = statuses[0];
        EXPECT_EQ(s.state, c.state);
        EXPECT_EQ(s.noteKey, c.noteKey);
        EXPECT_EQ(s.source, c.source);
        EXPECT_EQ(s.providerID, "claude");
        EXPECT_EQ(Prefs::boolean(Prefs::Keys::claudeKeychainConsent), c.consentAfter);
        EXPECT_EQ(!keychain->reads.empty(), c.secretRead);
        if (!c.consent) {
            EXPECT_EQ(server.received().size(), requestsBefore) << "no request without consent";
        }
        if (c.source == StatusSource::localEstimate) {
            EXPECT_EQ(s.accountID, "");
            EXPECT_FALSE(s.accountLabel);
            EXPECT_TRUE(s.groups.empty());
            EXPECT_FALSE(s.planType);
            EXPECT_EQ(s.lastUpdated, kNow);
        }
    }
}

TEST_F(ClaudeProviderTest, RefusalOfOneItemStillReadsTheOthers) {
    keychain->add("Claude Code-credentials-a", kNow + 1s, kKeychainDoc);
    keychain->add("Claude Code-credentials-b", kNow, kKeychainDoc);
    keychain->answers["Claude Code-credentials-a"].outcome = KeychainBackend::Outcome::denied;
    Prefs::setBool(Prefs::Keys::claudeKeychainConsent, true);
    server.fallback({200, kUsage});

    auto statuses = fetch();
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].accountID, "Claude Code-credentials-b");
    EXPECT_EQ(statuses[0].source, StatusSource::live);
    EXPECT_EQ(keychain->reads, (std::vector<std::string>{"Claude Code-credentials-a", "Claude Code-credentials-b"}));
    EXPECT_FALSE(Prefs::boolean(Prefs::Keys::claudeKeychainConsent));
}
