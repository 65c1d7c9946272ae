#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/Clock.h"
#include "core/Dates.h"
#include "core/Prefs.h"
#include "store/UsageHistory.h"
#include "support/TempHome.h"

using nlohmann::json;
using namespace std::chrono_literals;
using UsageHistory::History;
using UsageHistory::Record;

namespace {
const TimePoint kBase = *Dates::fromUnixSeconds(1767225600); // 2026-01-01T00:00:00Z

LimitWindow window(const std::string& id, std::optional<double> percent, std::optional<TimePoint> resetsAt = {},
                   std::optional<int64_t> minutes = 300) {
    return LimitWindow{id, "window.5h", percent, resetsAt, minutes, std::nullopt, std::nullopt};
}

ProviderStatus status(StatusSource source, std::vector<LimitGroup> groups, const std::string& provider = "claude") {
    return ProviderStatus{provider, "acct", std::nullopt,        std::move(groups), std::nullopt,
                          source,   kBase,  ConnectionState::ok, std::nullopt};
}

ProviderStatus single(StatusSource source, const LimitWindow& w) { return status(source, {{std::nullopt, {w}}}); }

History stored() {
    auto data = Prefs::data(Prefs::Keys::usageHistory);
    return data ? UsageHistory::decode(*data) : History{};
}

class UsageHistoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        Clock::setSource([this] { return now; });
    }
    void TearDown() override { Clock::setSource({}); }

    TempHome home;
    TimePoint now = kBase;
};
} // namespace

TEST_F(UsageHistoryTest, ResetTest) {
    struct Reading {
        double percent;
        std::optional<TimePoint> resetsAt;
        StatusSource source = StatusSource::live;
    };
    struct Case {
        const char* what;
        Reading before;
        std::chrono::seconds gap;
        Reading after;
        std::optional<double> percentBefore; // of the expected event
    };
    const auto r = kBase + 2h;
    const std::vector<Case> cases = {
        {"fall of 8 points", {90, r}, 10min, {82, r}, 90},
        {"fall of 7 points", {90, r}, 10min, {83, r}, std::nullopt},
        {"fall after exactly an hour", {90, r}, 3600s, {5, r}, 90},
        {"fall after 61 minutes", {90, r}, 61min, {5, r}, std::nullopt},
        {"source changed", {95, r}, 10min, {3, r, StatusSource::localSnapshot}, std::nullopt},
        {"reset time 61 s later", {40, r}, 10min, {40, r + 61s}, 40},
        {"reset time exactly 60 s later", {40, r}, 10min, {40, r + 60s}, std::nullopt},
        {"reset time earlier", {40, r}, 10min, {40, r - 5h}, std::nullopt},
        {"reset time appears", {40, std::nullopt}, 10min, {40, r + 5h}, std::nullopt},
        {"rise", {10, r}, 10min, {60, r}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Prefs::remove(Prefs::Keys::usageHistory);
        now = kBase;
        EXPECT_TRUE(UsageHistory::record({single(c.before.source, window("w", c.before.percent, c.before.resetsAt))})
                        .empty()); // a first reading is never a reset
        now = kBase + c.gap;
        auto events = UsageHistory::record({single(c.after.source, window("w", c.after.percent, c.after.resetsAt))});
        if (c.percentBefore) {
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0].percentBefore, *c.percentBefore);
            EXPECT_EQ(events[0].at, now);
        } else {
            EXPECT_TRUE(events.empty());
        }
        // The new reading is the baseline, whatever happened.
        const Record rec = stored().at("w");
        EXPECT_EQ(rec.lastPercent, c.after.percent);
        EXPECT_EQ(rec.lastSeen, now);
        EXPECT_EQ(rec.lastWindowReset, c.after.resetsAt);
        EXPECT_EQ(rec.lastSource, toString(c.after.source));
        EXPECT_EQ(rec.observedResetAt, c.percentBefore ? std::optional(now) : std::nullopt);
        EXPECT_EQ(rec.percentBeforeReset, c.percentBefore);
    }
}

TEST_F(UsageHistoryTest, EventsFollowStatusGroupAndWindowOrder) {
    auto pass = [&](double a, double b, double c) {
        return UsageHistory::record({
            status(StatusSource::live,
                   {{std::nullopt, {window("codex.x.300", a)}}, {"Spark", {window("codex.x.s", b)}}}, "codex"),
            status(StatusSource::live, {{std::nullopt, {window("claude.x.five_hour", c)}}}),
        });
    };
    pass(95, 99, 91);
    now += 5min;
    auto events = pass(1, 50, 0);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0], (UsageHistory::ResetEvent{"codex.x.300", "codex", "window.5h", std::nullopt, now, 95}));
    EXPECT_EQ(events[1], (UsageHistory::ResetEvent{"codex.x.s", "codex", "window.5h", "Spark", now, 99}));
    EXPECT_EQ(events[2].windowID, "claude.x.five_hour");
    EXPECT_EQ(events[2].providerID, "claude");
}

TEST_F(UsageHistoryTest, RecordUpdates) {
    UsageHistory::record({single(StatusSource::live, window("w", 50, kBase + 1h, 300))});
    UsageHistory::record({single(StatusSource::live, window("skip", 20))});
    const Record skipBefore = stored().at("skip");
    now += 1min;
    UsageHistory::record({status(StatusSource::live, {{std::nullopt,
                                                       {
                                                           window("w", 55, std::nullopt, std::nullopt),
                                                           window("skip", std::nullopt),
                                                           window("nan", std::nan("")),
                                                           window("skip", std::numeric_limits<double>::infinity()),
                                                       }}})});
    const History h = stored();
    EXPECT_EQ(h.at("w").lastPercent, 55);
    EXPECT_FALSE(h.at("w").lastWindowReset); // a vanished reset time is cleared
    EXPECT_EQ(h.at("w").windowMinutes, 300); // a vanished length is kept
    EXPECT_EQ(h.at("skip"), skipBefore);     // no percentage: untouched
    EXPECT_FALSE(h.count("nan"));            // a non-finite reading is no reading
}

TEST_F(UsageHistoryTest, LaterWindowsOfOnePassSeeEarlierOnes) {
    UsageHistory::record({single(StatusSource::live, window("w", 90))});
    now += 1min;
    // Two windows sharing one identifier: the second compares with the first of the same pass.
    auto events = UsageHistory::record(
        {status(StatusSource::live, {{std::nullopt, {window("w", 50), window("w", 45), window("w", 30)}}})});
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].percentBefore, 90);
    EXPECT_EQ(events[1].percentBefore, 45);
    EXPECT_EQ(stored().at("w").lastPercent, 30);
}

TEST_F(UsageHistoryTest, StoredForm) {
    History h;
    h["codex.a.general.300"] = Record{42.5,
                                      *Dates::fromReferenceSeconds(780000000.25),
                                      *Dates::fromReferenceSeconds(780003600.5),
                                      std::nullopt,
                                      std::nullopt,
                                      300,
                                      "live"};
    h["claude.five_hour"] = Record{std::nullopt, *Dates::fromReferenceSeconds(0),
                                   std::nullopt, *Dates::fromReferenceSeconds(-10.75),
                                   97.5,         std::nullopt,
                                   std::nullopt};
    const std::string text = UsageHistory::encode(h);
    const json j = json::parse(text);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(j["codex.a.general.300"],
              json::parse(R"({"lastPercent":42.5,"lastSeen":780000000.25,"lastWindowReset":780003600.5,
                              "windowMinutes":300,"lastSource":"live"})"));
    EXPECT_EQ(j["claude.five_hour"],
              json::parse(R"({"lastSeen":0,"observedResetAt":-10.75,"percentBeforeReset":97.5})"));
    EXPECT_EQ(UsageHistory::decode(text), h);

    // record() persists under the preference key in the same form.
    Prefs::setData(Prefs::Keys::usageHistory, text);
    UsageHistory::record({single(StatusSource::localEstimate, window("new", 3))});
    const History back = stored();
    EXPECT_EQ(back.at("codex.a.general.300"), h.at("codex.a.general.300"));
    EXPECT_EQ(back.at("new").lastSource, "localEstimate");
}

// A reset at the clock's end (as from a file dated beyond its range) is stored as the latest
// date the history reads back, so the other records survive it.
TEST_F(UsageHistoryTest, DatesBeyondTheStoredRangeKeepTheHistory) {
    const LimitWindow far = window("far", 20, TimePoint::max());
    UsageHistory::record({status(StatusSource::live, {{std::nullopt, {window("a", 10), far}}})});
    const History h = stored();
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h.at("a").lastPercent, 10);
    EXPECT_EQ(h.at("far").lastWindowReset, Dates::fromUnixSeconds(9e9));
}

TEST_F(UsageHistoryTest, Decoding) {
    struct Case {
        const char* text;
        size_t records;
    };
    const std::vector<Case> cases = {
        {R"({"a":{"lastSeen":1},"b":{"lastSeen":2,"lastPercent":null,"extra":true}})", 2},
        {R"({"a":{"lastSeen":1},"b":{"lastPercent":3}})", 0}, // one record without lastSeen spoils all
        {R"({"a":{"lastSeen":"2025-01-01T00:00:00Z"}})", 0},
        {R"({"a":{"lastSeen":1,"windowMinutes":1.5}})", 0},
        {R"({"a":{"lastSeen":1,"lastSource":3}})", 0},
        {R"({"a":{"lastSeen":1e300}})", 0},
        {R"({"a":3})", 0},
        {"[]", 0},
        {"not json", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(UsageHistory::decode(c.text).size(), c.records);
    }

    // An unreadable history is replaced by the next pass.
    Prefs::setData(Prefs::Keys::usageHistory, R"({"old":{"lastPercent":3}})");
    UsageHistory::record({single(StatusSource::live, window("w", 10))});
    const History h = stored();
    EXPECT_EQ(h.size(), 1u);
    EXPECT_TRUE(h.count("w"));
}

TEST_F(UsageHistoryTest, PredictedReset) {
    const TimePoint ten = kBase + 10h;
    struct Case {
        const char* what;
        std::optional<TimePoint> observed;
        std::optional<int64_t> minutes;
        TimePoint now;
        std::optional<TimePoint> expected;
    };
    const std::vector<Case> cases = {
        {"several periods on", ten, 300, kBase + 20h + 30min, kBase + 25h},
        {"first period still ahead", ten, 300, ten + 1h, ten + 5h},
        {"exactly now", ten, 300, ten + 10h, ten + 10h},
        {"zero length", ten, 0, ten, std::nullopt},
        {"no length", ten, std::nullopt, ten, std::nullopt},
        {"no reset seen", std::nullopt, 300, ten, std::nullopt},
        {"absurd length", ten, std::numeric_limits<int64_t>::max(), ten, std::nullopt},
        {"one-minute window, years later", ten, 1, ten + 24h * 3650 + 30s, ten + 24h * 3650 + 1min},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        History h;
        h["w"] = Record{50, kBase, std::nullopt, c.observed, 90, c.minutes, "live"};
        Prefs::setData(Prefs::Keys::usageHistory, UsageHistory::encode(h));
        now = c.now;
        EXPECT_EQ(UsageHistory::predictedReset("w"), c.expected);
    }
    EXPECT_FALSE(UsageHistory::predictedReset("unknown"));
}

TEST_F(UsageHistoryTest, RecentReset) {
    struct Case {
        const char* what;
        std::optional<double> percentBefore;
        std::chrono::seconds age;
        double within;
        bool found;
    };
    const std::vector<Case> cases = {
        {"5 h 59 min ago", 96, 5h + 59min, 21600, true},
        {"exactly 6 h ago", 96, 6h, 21600, false},
        {"no percentage", std::nullopt, 1min, 21600, false},
        {"not a number", 96, 1min, std::nan(""), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        History h;
        h["w"] = Record{2, kBase, std::nullopt, kBase, c.percentBefore, 300, "live"};
        Prefs::setData(Prefs::Keys::usageHistory, UsageHistory::encode(h));
        now = kBase + c.age;
        auto r = UsageHistory::recentReset("w", c.within);
        EXPECT_EQ(r.has_value(), c.found);
        if (r) {
            EXPECT_EQ(*r, (UsageHistory::RecentReset{kBase, *c.percentBefore}));
        }
    }
    EXPECT_FALSE(UsageHistory::recentReset("unknown", 21600));
}

TEST_F(UsageHistoryTest, ResetFoundThroughRecordIsReportedAsRecent) {
    UsageHistory::record({single(StatusSource::live, window("w", 96))});
    now += 10min;
    UsageHistory::record({single(StatusSource::live, window("w", 2))});
    const TimePoint resetAt = now;
    now += 1h;
    EXPECT_EQ(UsageHistory::recentReset("w", 21600), (UsageHistory::RecentReset{resetAt, 96}));
    EXPECT_EQ(UsageHistory::predictedReset("w"), resetAt + 5h);
}
