#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/Clock.h"
#include "core/Dates.h"
#include "core/Prefs.h"
#include "core/UsageSummary.h"
#include "gemini/CodeAssistServer.h"
#include "gemini/GeminiProvider.h"
#include "platform/HttpClient.h"
#include "providers/ProviderRegistry.h"
#include "support/FakeKeychain.h"
#include "support/Jwt.h"
#include "support/TempHome.h"

using nlohmann::json;
using namespace std::chrono_literals;

namespace {
const TimePoint kNow = *Dates::parseISO8601("2026-06-01T12:00:00Z", false);
const double kNowMs = 1780315200000.0; // kNow in milliseconds since 1970

// The credentials file as the CLI writes it.
std::string credentialsFile(const std::string& token, double expiryMs, bool withEmail = true) {
    json file = {{"access_token", token},
                 {"refresh_token", "refresh-secret"},
                 {"token_type", "Bearer"},
                 {"scope", "https://www.googleapis.com/auth/cloud-platform"},
                 {"expiry_date", expiryMs}};
    if (withEmail)
        file["id_token"] = makeJWT(R"({"email":"gem.user@example.com"})");
    return file.dump(2);
}

// The keyring item as the CLI stores it.
std::string keyringItem(const std::string& token, double expiresAtMs) {
    return json{{"serverName", "main-account"},
                {"token", {{"accessToken", token}, {"tokenType", "Bearer"}, {"expiresAt", expiresAtMs}}},
                {"updatedAt", kNowMs}}
        .dump();
}

json bucket(const std::string& model, json fraction, std::optional<std::string> reset = "2026-06-02T00:00:00Z") {
    json b = {{"modelId", model}, {"remainingFraction", fraction}, {"tokenType", "REQUESTS"}};
    if (reset)
        b["resetTime"] = *reset;
    return b;
}

const std::string kLoadAnswer =
    R"({"currentTier":{"id":"free-tier","name":"Gemini Code Assist for individuals"},"cloudaicompanionProject":"proj-42"})";

class GeminiProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        Clock::setSource([] { return kNow; });
        home.setEnv("GAUGELET_GEMINI_BASE_URL", server.base());
    }
    void TearDown() override { Clock::setSource({}); }

    std::vector<ProviderStatus> fetch(std::shared_ptr<KeychainBackend> keychain = nullptr,
                                      std::chrono::milliseconds timeout = 10s) {
        return GeminiProvider(makeDefaultHttpClient(), std::move(keychain), timeout).fetchAll();
    }
    ProviderStatus fetchOne(std::shared_ptr<KeychainBackend> keychain = nullptr,
                            std::chrono::milliseconds timeout = 10s) {
        auto statuses = fetch(std::move(keychain), timeout);
        EXPECT_EQ(statuses.size(), 1u);
        return statuses.empty() ? ProviderStatus{} : statuses[0];
    }
    void signIn(const std::string& token = "gem-token", double expiryMs = kNowMs + 3600e3) {
        home.write(".gemini/oauth_creds.json", credentialsFile(token, expiryMs));
    }

    TempHome home;
    CodeAssistServer server;
};

std::vector<std::pair<std::string, double>> percents(const ProviderStatus& s) {
    std::vector<std::pair<std::string, double>> out;
    for (const auto& w : s.allWindows())
        out.emplace_back(w.labelKey, w.usedPercent.value_or(-1));
    return out;
}
} // namespace

// The whole exchange: both calls as the CLI makes them, then one window per model bucket, grouped
// Pro / Flash / Flash Lite / others, with the tier as the plan.
TEST_F(GeminiProviderTest, LiveQuotasGroupedByModelFamily) {
    signIn();
    server.on("loadCodeAssist", {200, kLoadAnswer});
    json quota = {
        {"buckets",
         {bucket("gemini-2.5-flash", 0.9), bucket("gemini-2.5-pro", 0.25), bucket("gemini-2.5-flash-lite", 1),
          bucket("gemma-3", 0.5, std::nullopt), bucket("gemini-2.0-pro", "0.5"), bucket("gemini-2.5-pro", 0.1)}}};
    server.on("retrieveUserQuota", {200, quota.dump()});

    const ProviderStatus s = fetchOne();
    EXPECT_EQ(s.providerID, "gemini");
    EXPECT_EQ(s.state, ConnectionState::ok);
    EXPECT_EQ(s.source, StatusSource::live);
    EXPECT_FALSE(s.noteKey);
    EXPECT_EQ(s.planType, "free");
    EXPECT_EQ(s.accountID, "gem.user@example.com");
    EXPECT_EQ(s.accountLabel, "g*******@example.com");
    ASSERT_EQ(s.groups.size(), 4u);
    EXPECT_EQ(s.groups[0].title, "Pro");
    EXPECT_EQ(s.groups[1].title, "Flash");
    EXPECT_EQ(s.groups[2].title, "Flash Lite");
    EXPECT_EQ(s.groups[3].title, "gemma-3");
    // Models in order within a family; a repeated bucket counts once (the first).
    const std::vector<std::pair<std::string, double>> expected = {{"gemini-2.0-pro", 50},
                                                                  {"gemini-2.5-pro", 75},
                                                                  {"gemini-2.5-flash", 10},
                                                                  {"gemini-2.5-flash-lite", 0},
                                                                  {"gemma-3", 50}};
    EXPECT_EQ(percents(s), expected);
    const LimitWindow& pro = s.groups[0].windows[1];
    EXPECT_EQ(pro.id, "gemini.gem.user@example.com.gemini-2.5-pro.REQUESTS");
    EXPECT_EQ(pro.windowMinutes, 1440);
    EXPECT_EQ(pro.resetsAt, Dates::parseISO8601("2026-06-02T00:00:00Z", false));
    EXPECT_EQ(pro.readAt, kNow);
    EXPECT_FALSE(s.groups[3].windows[0].resetsAt); // the bucket without a reset time

    // The tooltip, the menu and the status line name it by its short name, a line per window.
    EXPECT_EQ(UsageSummary::line({s}), "Gemini 75%");
    const auto lines = UsageSummary::windowLines({s});
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].rfind("Gemini \u00B7 Pro \u00B7 gemini-2.0-pro: 50% \u00B7 ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[4], "Gemini \u00B7 gemma-3 \u00B7 gemma-3: 50%");

    const auto requests = server.received();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/v1internal:loadCodeAssist");
    EXPECT_EQ(json::parse(requests[0].body),
              json::parse(R"({"metadata":{"ideType":"IDE_UNSPECIFIED","platform":"PLATFORM_UNSPECIFIED",
                                          "pluginType":"GEMINI"}})"));
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].path, "/v1internal:retrieveUserQuota");
    EXPECT_EQ(json::parse(requests[1].body), json::parse(R"({"project":"proj-42"})"));
    for (const auto& r : requests) {
        EXPECT_EQ(r.headers.find("Authorization")->second, "Bearer gem-token");
        EXPECT_EQ(r.headers.find("Content-Type")->second, "application/json");
    }
}

// Each answer the service may give, and what the card then says. Without cached figures a failure
// leaves a dimmed card with its note; a rate limit keeps its own state.
TEST_F(GeminiProviderTest, TableOfAnswers) {
    struct Case {
        const char* name;
        CodeAssistServer::Reply load;
        CodeAssistServer::Reply quota;
        std::optional<std::string> chosenProject; // GOOGLE_CLOUD_PROJECT
        ConnectionState state;
        std::optional<std::string> note;
        std::vector<std::pair<std::string, double>> windows;
        size_t requests;
        std::string plan;
    };
    const json fractions = {
        {"buckets",
         {bucket("gemini-2.5-pro", 1.5), bucket("gemini-2.5-flash", -0.25), bucket("gemini-2.5-flash-lite", nullptr),
          json("not a bucket"), json{{"remainingFraction", 0.5}}}}};
    const std::vector<Case> cases = {
        {"fractions outside 0...1 are held to it; unusable buckets are left out",
         {200, kLoadAnswer},
         {200, fractions.dump()},
         std::nullopt,
         ConnectionState::ok,
         std::nullopt,
         {{"gemini-2.5-pro", 0}, {"gemini-2.5-flash", 100}},
         2,
         "free"},
        {"no project in the answer or the environment",
         {200, R"({"currentTier":{"id":"standard-tier"}})"},
         {200, "{}"},
         std::nullopt,
         ConnectionState::notConnected,
         "state.gemini.noProject",
         {},
         1,
         ""},
        {"no project in the answer, the CLI's chosen one is used",
         {200, R"({"currentTier":{"id":"standard-tier"}})"},
         {200, json{{"buckets", json::array({bucket("gemini-2.5-pro", 0.75)})}}.dump()},
         "chosen-project",
         ConnectionState::ok,
         std::nullopt,
         {{"gemini-2.5-pro", 25}},
         2,
         "standard"},
        {"an empty quota answer",
         {200, kLoadAnswer},
         {200, "{}"},
         std::nullopt,
         ConnectionState::ok,
         "state.gemini.noQuotas",
         {},
         2,
         "free"},
        {"an empty body",
         {200, ""},
         {200, "{}"},
         std::nullopt,
         ConnectionState::notConnected,
         "state.gemini.unreachable",
         {},
         1,
         ""},
        {"401 on the first call",
         {401, "{}"},
         {200, "{}"},
         std::nullopt,
         ConnectionState::notConnected,
         "state.expiredToken.gemini",
         {},
         1,
         ""},
        {"403 on the quota call",
         {200, kLoadAnswer},
         {403, "{}"},
         std::nullopt,
         ConnectionState::notConnected,
         "state.expiredToken.gemini",
         {},
         2,
         ""},
        {"429",
         {200, kLoadAnswer},
         {429, "{}"},
         std::nullopt,
         ConnectionState::rateLimited,
         "state.rateLimited",
         {},
         2,
         ""},
        {"a server error",
         {500, "oops"},
         {200, "{}"},
         std::nullopt,
         ConnectionState::notConnected,
         "state.gemini.unreachable",
         {},
         1,
         ""},
    };
    signIn();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        home.setEnv("GOOGLE_CLOUD_PROJECT", c.chosenProject);
        const size_t before = server.received().size();
        server.on("loadCodeAssist", c.load);
        server.on("retrieveUserQuota", c.quota);
        const ProviderStatus s = fetchOne();
        EXPECT_EQ(s.state, c.state);
        EXPECT_EQ(s.noteKey, c.note);
        EXPECT_EQ(percents(s), c.windows);
        EXPECT_EQ(s.planType.value_or(""), c.plan);
        const auto requests = server.received();
        ASSERT_EQ(requests.size(), before + c.requests);
        if (c.chosenProject) {
            EXPECT_EQ(json::parse(requests[before].body)["cloudaicompanionProject"], *c.chosenProject);
            EXPECT_EQ(json::parse(requests.back().body)["project"], *c.chosenProject);
        }
    }
}

// A server that never answers costs one timeout, then reads as unreachable.
TEST_F(GeminiProviderTest, HangingServerTimesOut) {
    signIn();
    server.on("loadCodeAssist", {200, kLoadAnswer, 3s});
    const auto started = std::chrono::steady_clock::now();
    const ProviderStatus s = fetchOne(nullptr, 300ms);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms);
    EXPECT_EQ(s.noteKey, "state.gemini.unreachable");
    EXPECT_TRUE(s.groups.empty());
}

// An expired or refused token keeps the last figures the program cached, with their reading time,
// and says to run gemini; an expired one is not even sent.
TEST_F(GeminiProviderTest, ExpiredOrRefusedTokenKeepsLastFigures) {
    signIn();
    server.on("loadCodeAssist", {200, kLoadAnswer});
    server.on("retrieveUserQuota", {200, json{{"buckets", json::array({bucket("gemini-2.5-pro", 0.4)})}}.dump()});
    const ProviderStatus live = fetchOne();
    ASSERT_EQ(percents(live), (std::vector<std::pair<std::string, double>>{{"gemini-2.5-pro", 60}}));
    ASSERT_TRUE(Prefs::setData(Prefs::Keys::cachedStatusJSON, *ModelJSON::encodeCache({live})));

    Clock::setSource([] { return kNow + 2h; });
    server.on("loadCodeAssist", {401, "{}"});
    ProviderStatus refused = fetchOne();
    EXPECT_EQ(refused.noteKey, "state.expiredToken.gemini");
    EXPECT_EQ(refused.state, ConnectionState::ok);
    EXPECT_EQ(percents(refused), percents(live));
    EXPECT_EQ(refused.allWindows().at(0).readAt, kNow);
    EXPECT_EQ(refused.planType, "free");

    signIn("gem-token", kNowMs + 1000); // long expired by the clock's now
    const size_t before = server.received().size();
    ProviderStatus expired = fetchOne();
    EXPECT_EQ(server.received().size(), before) << "an expired token must not be sent";
    EXPECT_EQ(expired.noteKey, "state.expiredToken.gemini");
    EXPECT_EQ(percents(expired), percents(live));
}

// What the CLI's settings and files say before any request: an API-key or Vertex AI sign-in, no
// login at all, a keyring item waiting for consent.
TEST_F(GeminiProviderTest, SignInKindsAndLoginSources) {
    struct Case {
        const char* name;
        const char* settings; // nullptr: no settings file
        bool file;
        bool keyringItem;
        std::optional<bool> consent;
        KeychainBackend::Outcome keyringOutcome;
        ConnectionState state;
        std::optional<std::string> note;
        size_t requests;
        bool consentAfter;
    };
    using O = KeychainBackend::Outcome;
    const std::vector<Case> cases = {
        {"api key (current form, with a comment)",
         "// chosen in the CLI\n{\"security\":{\"auth\":{\"selectedType\":\"gemini-api-key\"}}}", true, false,
         std::nullopt, O::absent, ConnectionState::notConnected, "state.gemini.apiKey", 0, false},
        {"vertex (older form)", R"({"selectedAuthType":"vertex-ai"})", true, false, std::nullopt, O::absent,
         ConnectionState::notConnected, "state.gemini.vertex", 0, false},
        {"google sign-in, nothing stored", R"({"security":{"auth":{"selectedType":"oauth-personal"}}})", false, false,
         std::nullopt, O::absent, ConnectionState::notConnected, "state.notConnected.gemini", 0, false},
        {"keyring item without consent", nullptr, false, true, std::nullopt, O::found, ConnectionState::needsConsent,
         std::nullopt, 0, false},
        {"keyring item with consent", nullptr, false, true, true, O::found, ConnectionState::ok, std::nullopt, 2, true},
        {"keyring refused: consent withdrawn", nullptr, false, true, true, O::denied, ConnectionState::needsConsent,
         std::nullopt, 0, false},
        {"the file wins over the keyring, which is not read", nullptr, true, true, false, O::found, ConnectionState::ok,
         std::nullopt, 2, false},
    };
    server.on("loadCodeAssist", {200, kLoadAnswer});
    server.on("retrieveUserQuota", {200, json{{"buckets", json::array({bucket("gemini-2.5-pro", 0.5)})}}.dump()});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome caseHome;
        caseHome.setEnv("GAUGELET_GEMINI_BASE_URL", server.base());
        if (c.settings)
            caseHome.write(".gemini/settings.json", c.settings);
        if (c.file)
            caseHome.write(".gemini/oauth_creds.json", credentialsFile("gem-token", kNowMs + 3600e3));
        if (c.consent) {
            ASSERT_TRUE(Prefs::setBool(GeminiProvider::kConsentKey, *c.consent));
        }
        auto keychain = std::make_shared<FakeKeychain>();
        keychain->items.push_back({"Claude Code-credentials", std::nullopt});
        if (c.keyringItem) {
            keychain->items.push_back({"gemini-cli-oauth", std::nullopt});
            keychain->answers["gemini-cli-oauth"] = {c.keyringOutcome, keyringItem("ring-token", kNowMs + 3600e3)};
        }
        const size_t before = server.received().size();
        const ProviderStatus s = fetchOne(keychain);
        EXPECT_EQ(s.state, c.state);
        EXPECT_EQ(s.noteKey, c.note);
        const auto requests = server.received();
        ASSERT_EQ(requests.size(), before + c.requests);
        if (c.requests > 0) {
            EXPECT_EQ(requests.back().headers.find("Authorization")->second,
                      c.file ? "Bearer gem-token" : "Bearer ring-token");
        }
        // The keyring's secret is read only with consent, and only when no file holds a login.
        const bool readExpected = c.keyringItem && c.consent.value_or(false) && !c.file;
        EXPECT_EQ(!keychain->reads.empty(), readExpected);
        EXPECT_EQ(Prefs::boolean(GeminiProvider::kConsentKey), c.consentAfter);
    }
}

// The two forms the CLI stores its login in, and what is not a login.
TEST(GeminiLoginForms, CredentialsFileAndKeyringItem) {
    auto file = GeminiLogin::parseFile(credentialsFile("tok", 1780315200000.0));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->accessToken, "tok");
    EXPECT_EQ(file->expiresAt, kNow);
    EXPECT_EQ(file->email, "gem.user@example.com");

    auto item = GeminiLogin::parseKeyringItem(keyringItem("ring", 1780315200000.0));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->accessToken, "ring");
    EXPECT_EQ(item->expiresAt, kNow);
    EXPECT_FALSE(item->email);

    for (const char* bad : {"", "[]", "{}", R"({"access_token":""})", R"({"access_token":7})", R"({"token":"x"})",
                            R"({"token":{"accessToken":""}})"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(GeminiLogin::parseFile(bad));
        EXPECT_FALSE(GeminiLogin::parseKeyringItem(bad));
    }
    // A login without an expiry time is used as it is; one that is not a number has none.
    auto noExpiry = GeminiLogin::parseFile(R"({"access_token":"t","expiry_date":"soon"})");
    ASSERT_TRUE(noExpiry);
    EXPECT_FALSE(noExpiry->expiresAt);
}

// --debug-endpoints gemini: both answers printed, with neither the token nor the project.
TEST_F(GeminiProviderTest, DebugDumpRedactsTokenAndProject) {
    signIn("gem-secret-token");
    server.on("loadCodeAssist", {200, kLoadAnswer});
    server.on("retrieveUserQuota", {200, json{{"buckets", json::array({bucket("gemini-2.5-pro", 0.5)})}}.dump()});
    PlatformServices services;
    services.http = makeDefaultHttpClient();
    std::ostringstream out;
    ProviderRegistry::find("gemini")->debugDump(services, out);
    const std::string text = out.str();
    EXPECT_NE(text.find("source: file"), std::string::npos) << text;
    EXPECT_NE(text.find("/v1internal:loadCodeAssist -> HTTP 200"), std::string::npos) << text;
    EXPECT_NE(text.find("/v1internal:retrieveUserQuota -> HTTP 200"), std::string::npos) << text;
    EXPECT_NE(text.find("gemini-2.5-pro"), std::string::npos) << text;
    EXPECT_EQ(text.find("gem-secret-token"), std::string::npos) << text;
    EXPECT_EQ(text.find("proj-42"), std::string::npos) << text;
    const auto requests = server.received();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(json::parse(requests[1].body), json::parse(R"({"project":"proj-42"})"));
}

// A provider the user hides is not asked at all: no file read, no request, no status.
TEST_F(GeminiProviderTest, HiddenProviderIsNotAsked) {
    signIn();
    server.on("loadCodeAssist", {200, kLoadAnswer});
    server.on("retrieveUserQuota", {200, "{}"});
    PlatformServices services;
    services.http = makeDefaultHttpClient();
    const auto providers = ProviderRegistry::makeProviders(services);
    ASSERT_EQ(providers.size(), ProviderRegistry::all().size());
    const auto gemini =
        std::find_if(providers.begin(), providers.end(), [](const auto& p) { return p->id() == "gemini"; });
    ASSERT_NE(gemini, providers.end());
    EXPECT_EQ((*gemini)->displayName(), "Gemini CLI");

    ASSERT_TRUE(Prefs::setBool(ProviderRegistry::hiddenKey("gemini"), true));
    EXPECT_FALSE(ProviderRegistry::isShown("gemini"));
    EXPECT_TRUE(ProviderRegistry::isShown("codex"));
    EXPECT_TRUE((*gemini)->fetchAll().empty());
    EXPECT_TRUE(server.received().empty());

    ASSERT_TRUE(Prefs::setBool(ProviderRegistry::hiddenKey("gemini"), false));
    EXPECT_EQ((*gemini)->fetchAll().size(), 1u);
    EXPECT_EQ(server.received().size(), 2u);
}
