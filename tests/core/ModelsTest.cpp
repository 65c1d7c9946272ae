#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>

#include "core/Dates.h"
#include "core/Models.h"

using nlohmann::json;

namespace {
TimePoint at(double unixSeconds) { return *Dates::fromUnixSeconds(unixSeconds); }

ProviderStatus sample() {
    LimitWindow w1{"codex.a.general.300", "window.5h", 42.5, at(1767225600), 300, std::nullopt, std::nullopt};
    LimitWindow w2{"codex.a.general.10080", "window.week", 7.25, std::nullopt, 10080, 1234, at(1767225000.5)};
    LimitWindow w3{"codex.a.spark.300", "window.5h",  std::nullopt, std::nullopt,
                   std::nullopt,        std::nullopt, std::nullopt};
    return ProviderStatus{"codex",
                          "acct",
                          "a•••@x.com",
                          {{std::nullopt, {w1, w2}}, {"Spark", {w3}}},
                          "plus",
                          StatusSource::live,
                          at(1767225300.25),
                          ConnectionState::ok,
                          std::nullopt};
}
} // namespace

TEST(Models, AllWindowsInGroupOrder) {
    auto ids = std::vector<std::string>{};
    for (const auto& w : sample().allWindows())
        ids.push_back(w.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"codex.a.general.300", "codex.a.general.10080", "codex.a.spark.300"}));
}

TEST(Models, CacheFormRoundTripsAndOmitsAbsentFields) {
    auto text = ModelJSON::encodeCache({sample(), ProviderStatus{"claude",
                                                                 "",
                                                                 std::nullopt,
                                                                 {},
                                                                 std::nullopt,
                                                                 StatusSource::localEstimate,
                                                                 at(978307200),
                                                                 ConnectionState::needsConsent,
                                                                 std::nullopt}});
    ASSERT_TRUE(text);
    json j = json::parse(*text);
    EXPECT_EQ(j[1]["lastUpdated"], 0.0); // 2001-01-01 is zero in the stored form
    EXPECT_FALSE(j[1].contains("accountLabel"));
    EXPECT_EQ(j[1]["groups"], json::array());
    EXPECT_FALSE(j[0]["groups"][1]["windows"][0].contains("readAt"));
    EXPECT_FALSE(j[0]["groups"][0].contains("title"));
    auto back = ModelJSON::decodeCache(*text);
    ASSERT_TRUE(back);
    EXPECT_EQ((*back)[0], sample());
    EXPECT_EQ(Dates::iso8601((*back)[1].lastUpdated), "2001-01-01T00:00:00Z");
}

TEST(Models, DatesBeyondTheStoredRangeKeepTheCache) {
    const TimePoint earliest = at(-9e9), latest = at(9e9);
    struct Case {
        const char* what;
        std::function<void(ProviderStatus&)> change;
        std::function<TimePoint(const ProviderStatus&)> read;
        TimePoint expected;
    };
    const std::vector<Case> cases = {
        {"updated at the clock's end, as a rollout file dated 2299",
         [](ProviderStatus& s) { s.lastUpdated = TimePoint::max(); },
         [](const ProviderStatus& s) { return s.lastUpdated; }, latest},
        {"reset at the clock's start", [](ProviderStatus& s) { s.groups[0].windows[0].resetsAt = TimePoint::min(); },
         [](const ProviderStatus& s) { return *s.groups[0].windows[0].resetsAt; }, earliest},
        {"read just after the latest readable date",
         [=](ProviderStatus& s) { s.groups[0].windows[1].readAt = latest + std::chrono::nanoseconds(1); },
         [](const ProviderStatus& s) { return *s.groups[0].windows[1].readAt; }, latest},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProviderStatus s = sample();
        c.change(s);
        auto text = ModelJSON::encodeCache({sample(), s});
        ASSERT_TRUE(text);
        auto back = ModelJSON::decodeCache(*text);
        ASSERT_TRUE(back);
        ASSERT_EQ(back->size(), 2u);
        EXPECT_EQ((*back)[0], sample());
        EXPECT_EQ(c.read((*back)[1]), c.expected);
    }
}

TEST(Models, StrictDecoding) {
    const json good = *ModelJSON::encode(sample());
    struct Case {
        const char* what;
        std::function<void(json&)> change;
        bool decodes;
    };
    const std::vector<Case> cases = {
        {"state rateLimited", [](json& j) { j["state"] = "rateLimited"; }, true},
        {"null label", [](json& j) { j["accountLabel"] = nullptr; }, true},
        {"unknown key", [](json& j) { j["extra"] = 1; }, true},
        {"unknown state", [](json& j) { j["state"] = "sleeping"; }, false},
        {"unknown source", [](json& j) { j["source"] = "cloud"; }, false},
        {"missing accountID", [](json& j) { j.erase("accountID"); }, false},
        {"missing windows", [](json& j) { j["groups"][0].erase("windows"); }, false},
        {"missing labelKey", [](json& j) { j["groups"][0]["windows"][0].erase("labelKey"); }, false},
        {"string percent", [](json& j) { j["groups"][0]["windows"][0]["usedPercent"] = "4"; }, false},
        {"fractional minutes", [](json& j) { j["groups"][0]["windows"][0]["windowMinutes"] = 1.5; }, false},
        {"ISO date in cache", [](json& j) { j["lastUpdated"] = "2025-01-01T00:00:00Z"; }, false},
        {"label of wrong type", [](json& j) { j["accountLabel"] = 3; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        json j = good;
        c.change(j);
        EXPECT_EQ(ModelJSON::decode(j).has_value(), c.decodes);
        // One bad record spoils the whole cache.
        EXPECT_EQ(ModelJSON::decodeList(json::array({good, j})).has_value(), c.decodes);
    }
}

TEST(Models, NonFinitePercentCannotBeEncoded) {
    auto s = sample();
    s.groups[0].windows[0].usedPercent = std::nan("");
    EXPECT_FALSE(ModelJSON::encode(s));
    EXPECT_FALSE(ModelJSON::encodeCache({sample(), s}));
    EXPECT_FALSE(ModelJSON::printForm(s));
}

TEST(Models, PrintFormSortsKeysAndUsesISODates) {
    auto text = ModelJSON::printForm(sample());
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("\"lastUpdated\": \"2025-12-31T23:55:00Z\""), std::string::npos) << *text;
    EXPECT_NE(text->find("\"readAt\": \"2025-12-31T23:50:00Z\""), std::string::npos);
    EXPECT_LT(text->find("\"accountID\""), text->find("\"accountLabel\""));
    EXPECT_LT(text->find("\"planType\""), text->find("\"providerID\""));
    EXPECT_NE(text->find('\n'), std::string::npos);
}
