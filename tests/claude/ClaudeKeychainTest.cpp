#include <gtest/gtest.h>

#include "claude/ClaudeKeychain.h"
#include "core/Dates.h"
#include "core/Prefs.h"
#include "support/FakeKeychain.h"
#include "support/TempHome.h"

using namespace std::chrono;
using Kind = ClaudeKeychain::ReadResult::Kind;
using TimePoint = system_clock::time_point;

namespace {
const TimePoint kBase = sys_days{2025y / 3 / 1};

std::optional<TimePoint> at(int minutes) { return kBase + std::chrono::minutes(minutes); }

const std::string kDoc = R"({"claudeAiOauth":{"accessToken":"tok"}})";
} // namespace

TEST(ClaudeKeychainEnumeration, OrderAndPrefix) {
    struct Case {
        const char* name;
        std::vector<KeychainBackend::Item> items;
        std::vector<std::string> all;
        std::optional<std::string> newest;
    };
    const std::vector<Case> cases = {
        {"nothing", {}, {}, std::nullopt},
        {"later suffixed item first",
         {{"Claude Code-credentials", at(0)}, {"Claude Code-credentials-2", at(5)}},
         {"Claude Code-credentials-2", "Claude Code-credentials"},
         "Claude Code-credentials-2"},
        {"undated after dated, undated keep store order",
         {{"Claude Code-credentials-a", std::nullopt},
          {"Claude Code-credentials-b", at(1)},
          {"Claude Code-credentials-c", std::nullopt}},
         {"Claude Code-credentials-b", "Claude Code-credentials-a", "Claude Code-credentials-c"},
         "Claude Code-credentials-b"},
        {"only undated: first listed wins",
         {{"Claude Code-credentials-a", std::nullopt}, {"Claude Code-credentials-b", std::nullopt}},
         {"Claude Code-credentials-a", "Claude Code-credentials-b"},
         "Claude Code-credentials-a"},
        {"equal dates keep store order",
         {{"Claude Code-credentials-x", at(0)},
          {"Claude Code-credentials-y", at(9)},
          {"Claude Code-credentials-z", at(9)}},
         {"Claude Code-credentials-y", "Claude Code-credentials-z", "Claude Code-credentials-x"},
         "Claude Code-credentials-y"},
        {"prefix is case-sensitive and must lead",
         {{"claude code-credentials", at(9)},
          {"CLAUDE CODE-CREDENTIALS", at(9)},
          {"My Claude Code-credentials", at(9)},
          {"Claude Code-credential", at(9)},
          {"", at(9)},
          {"Claude Code-credentials", at(0)}},
         {"Claude Code-credentials"},
         "Claude Code-credentials"},
        {"duplicates stay",
         {{"Claude Code-credentials", at(1)}, {"Claude Code-credentials", at(2)}},
         {"Claude Code-credentials", "Claude Code-credentials"},
         "Claude Code-credentials"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeKeychain keychain;
        keychain.items = c.items;
        EXPECT_EQ(ClaudeKeychain::allServiceNames(keychain), c.all);
        EXPECT_EQ(ClaudeKeychain::findServiceName(keychain), c.newest);
        EXPECT_TRUE(keychain.reads.empty()) << "enumeration must not read secrets";
    }
}

TEST(ClaudeKeychainRead, DocumentsAndOutcomes) {
    TempHome home;
    struct Case {
        const char* name;
        KeychainBackend::ReadResult raw;
        Kind kind;
        std::optional<TimePoint> expiresAt = std::nullopt;
        std::optional<std::string> plan = std::nullopt;
        std::optional<std::string> email = std::nullopt;
    };
    const TimePoint nov2023 = sys_days{2023y / 11 / 14} + 22h + 13min + 20s;
    using O = KeychainBackend::Outcome;
    const std::vector<Case> cases = {
        {"plain", {O::found, kDoc}, Kind::found},
        {"all fields, e-mail outside the oauth object",
         {O::found,
          R"({"claudeAiOauth":{"accessToken":"tok","expiresAt":1700000000000,"subscriptionType":"max"},
              "account":{"email":"ann@example.com"}})"},
         Kind::found,
         nov2023,
         "max",
         "ann@example.com"},
        {"expiry as a numeric string",
         {O::found, R"({"claudeAiOauth":{"accessToken":"tok","expiresAt":"1700000000000"}})"},
         Kind::found,
         nov2023},
        {"expiry of the wrong type is dropped, plan of the wrong type too",
         {O::found, R"({"claudeAiOauth":{"accessToken":"tok","expiresAt":{"ms":1},"subscriptionType":7}})"},
         Kind::found},
        {"expiry as an array", {O::found, R"({"claudeAiOauth":{"accessToken":"tok","expiresAt":[1]}})"}, Kind::found},
        {"token at the top level only", {O::found, R"({"accessToken":"tok"})"}, Kind::absent},
        {"oauth not an object", {O::found, R"({"claudeAiOauth":"tok","accessToken":"tok"})"}, Kind::absent},
        {"empty token", {O::found, R"({"claudeAiOauth":{"accessToken":""}})"}, Kind::absent},
        {"token not a string", {O::found, R"({"claudeAiOauth":{"accessToken":42}})"}, Kind::absent},
        {"not JSON", {O::found, "claudeAiOauth"}, Kind::absent},
        {"top level an array", {O::found, "[" + kDoc + "]"}, Kind::absent},
        {"refused", {O::denied, ""}, Kind::denied},
        {"missing item", {O::absent, ""}, Kind::absent},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeKeychain keychain;
        keychain.items = {{"Claude Code-credentials-q", at(0)}};
        keychain.answers["Claude Code-credentials-q"] = c.raw;
        auto result = ClaudeKeychain::read(keychain, "Claude Code-credentials-q");
        ASSERT_EQ(result.kind, c.kind);
        ASSERT_EQ(result.credentials.has_value(), c.kind == Kind::found);
        if (!result.credentials)
            continue;
        EXPECT_EQ(result.credentials->accessToken, "tok");
        EXPECT_EQ(result.credentials->expiresAt, c.expiresAt);
        EXPECT_EQ(result.credentials->subscriptionType, c.plan);
        EXPECT_EQ(result.credentials->email, c.email);
        EXPECT_EQ(result.credentials->sourceKey, "Claude Code-credentials-q");
    }
}

TEST(ClaudeKeychainRead, WithoutServiceTakesNewestOrNothing) {
    FakeKeychain keychain;
    EXPECT_EQ(ClaudeKeychain::read(keychain).kind, Kind::absent);
    EXPECT_TRUE(keychain.reads.empty());

    keychain.add("Claude Code-credentials-old", at(0), kDoc);
    keychain.add("Claude Code-credentials-new", at(1), kDoc);
    auto result = ClaudeKeychain::read(keychain);
    ASSERT_EQ(result.kind, Kind::found);
    EXPECT_EQ(result.credentials->sourceKey, "Claude Code-credentials-new");
    EXPECT_EQ(keychain.reads, std::vector<std::string>{"Claude Code-credentials-new"});
}

TEST(ClaudeKeychainRead, PlanCacheFollowsKeychainReadsOnly) {
    TempHome home;
    FakeKeychain keychain;
    const std::string svc = "Claude Code-credentials";
    auto withPlan = [](const char* plan) {
        return std::string(R"({"claudeAiOauth":{"accessToken":"tok","subscriptionType":")") + plan + R"("}})";
    };
    auto file = home.write(".claude/.credentials.json", withPlan("team"));

    struct Step {
        const char* name;
        KeychainBackend::ReadResult raw; // empty data: read the file instead
        std::optional<std::string> cached;
    };
    using O = KeychainBackend::Outcome;
    const std::vector<Step> steps = {
        {"read without a plan stores nothing", {O::found, kDoc}, std::nullopt},
        {"a file never writes it", {O::found, ""}, std::nullopt},
        {"read with a plan stores it", {O::found, withPlan("max")}, "max"},
        {"a later plan replaces it", {O::found, withPlan("pro")}, "pro"},
        {"read without a plan keeps it", {O::found, kDoc}, "pro"},
        {"refusal keeps it", {O::denied, withPlan("x")}, "pro"},
        {"unusable item keeps it", {O::found, R"({"claudeAiOauth":{"subscriptionType":"y"}})"}, "pro"},
        {"file read keeps it", {O::found, ""}, "pro"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        if (s.raw.data.empty()) {
            ASSERT_TRUE(ClaudeKeychain::readFile(file));
        } else {
            keychain.answers[svc] = s.raw;
            ClaudeKeychain::read(keychain, svc);
        }
        EXPECT_EQ(Prefs::string(Prefs::Keys::claudePlanCache), s.cached);
    }
}

TEST(ClaudeKeychainFile, Documents) {
    TempHome home;
    struct Case {
        const char* name;
        std::string content;
        bool usable;
        std::optional<std::string> plan = std::nullopt;
        std::optional<std::string> email = std::nullopt;
    };
    const std::vector<Case> cases = {
        {"oauth object", R"({"claudeAiOauth":{"accessToken":"tok","subscriptionType":"pro"}})", true, "pro"},
        {"top-level fields", R"({"accessToken":"tok","subscriptionType":"max","user":{"email":"bo@example.org"}})",
         true, "max", "bo@example.org"},
        {"oauth not an object: top level is read", R"({"claudeAiOauth":[1],"accessToken":"tok"})", true},
        {"oauth wins over top level", R"({"claudeAiOauth":{"accessToken":"tok"},"accessToken":"other"})", true},
        {"oauth without token does not fall back", R"({"claudeAiOauth":{},"accessToken":"tok"})", false},
        {"empty token", R"({"accessToken":""})", false},
        {"not JSON", "{accessToken: tok}", false},
        {"empty file", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto path = home.write("creds.json", c.content);
        auto creds = ClaudeKeychain::readFile(path);
        ASSERT_EQ(creds.has_value(), c.usable);
        if (!creds)
            continue;
        EXPECT_EQ(creds->accessToken, "tok");
        EXPECT_EQ(creds->subscriptionType, c.plan);
        EXPECT_EQ(creds->email, c.email);
        EXPECT_EQ(creds->sourceKey, path.string());
    }
}

TEST(ClaudeKeychainFile, SourceKeyIsNormalisedAndOddPathsGiveNothing) {
    TempHome home;
    auto path = home.write(".claude/.credentials.json", kDoc);
    const auto root = home.path();
    for (const auto& variant : {root / ".claude/./.credentials.json", root / "x/../.claude/.credentials.json",
                                root / "./.claude/../.claude/.credentials.json"}) {
        std::filesystem::create_directories(root / "x");
        auto creds = ClaudeKeychain::readFile(variant);
        ASSERT_TRUE(creds) << variant;
        EXPECT_EQ(creds->sourceKey, path.string());
    }
    EXPECT_FALSE(ClaudeKeychain::readFile(root / "missing.json"));
    EXPECT_FALSE(ClaudeKeychain::readFile(root / ".claude")); // a directory
}
