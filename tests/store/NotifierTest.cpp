#include <gtest/gtest.h>

#include "core/L10n.h"
#include "core/Prefs.h"
#include "store/Fakes.h"
#include "store/Notifier.h"
#include "store/ReadingsLog.h"
#include "support/TempHome.h"

namespace {
UsageHistory::ResetEvent event(const std::string& provider, const std::string& window, double before,
                               std::optional<std::string> group = std::nullopt,
                               const std::string& labelKey = "window.5h") {
    return {provider + "." + window, provider, labelKey, group, TimePoint{}, before};
}

const std::map<std::string, std::string> kNames = {{"codex", "ChatGPT \u00B7 Codex"}, {"claude", "Claude"}};
} // namespace

TEST(Notifier, AnnouncesKeptEventsOnly) {
    using Posted = RecordingNotifications::Posted;
    struct Case {
        const char* what;
        bool gate;
        bool bundled;
        std::optional<Language> language;
        std::vector<UsageHistory::ResetEvent> events;
        std::vector<Posted> posted;
        size_t sounds;
    };
    const std::vector<Case> cases = {
        {"two kept events",
         true,
         true,
         std::nullopt,
         {event("codex", "a.5h", 97.4), event("claude", "k.week", 95.5, "Opus", "window.week")},
         {{"reset.codex.a.5h", "ChatGPT \u00B7 Codex reset", "The 5 hours limit is back to zero (was at 97%)."},
          {"reset.claude.k.week", "Claude \u00B7 Opus reset", "The Week limit is back to zero (was at 96%)."}},
         1},
        {"Portuguese",
         true,
         true,
         Language::pt,
         {event("codex", "a.5h", 97.4)},
         {{"reset.codex.a.5h", "ChatGPT \u00B7 Codex resetou", "O limite de 5 horas voltou ao zero (estava em 97%)."}},
         1},
        {"89.6 stays out though it rounds to 90", true, true, std::nullopt, {event("codex", "a.5h", 89.6)}, {}, 0},
        {"exactly 90 is kept, below is dropped",
         true,
         true,
         std::nullopt,
         {event("codex", "a.5h", 50), event("codex", "a.week", 90, std::nullopt, "window.week")},
         {{"reset.codex.a.week", "ChatGPT \u00B7 Codex reset", "The Week limit is back to zero (was at 90%)."}},
         1},
        {"unknown provider shown as its id",
         true,
         true,
         std::nullopt,
         {event("gemini", "x", 99)},
         {{"reset.gemini.x", "gemini reset", "The 5 hours limit is back to zero (was at 99%)."}},
         1},
        {"gate off", false, true, std::nullopt, {event("codex", "a.5h", 99)}, {}, 0},
        {"nothing to post to still sounds", true, false, std::nullopt, {event("codex", "a.5h", 99)}, {}, 1},
        {"no events", true, true, std::nullopt, {}, {}, 0},
    };
    for (const auto& c : cases) {
        TempHome home;
        ASSERT_TRUE(Prefs::setBool(Prefs::Keys::notifyOnReset, c.gate));
        if (c.language)
            L10n::setCurrent(*c.language);
        auto notifications = std::make_shared<RecordingNotifications>(c.bundled);
        auto sound = std::make_shared<RecordingSound>();
        Notifier notifier(notifications, sound);
        notifier.announce(c.events, kNames);
        EXPECT_EQ(notifications->posted, c.posted) << c.what;
        EXPECT_EQ(sound->played(), std::vector<std::string>(c.sounds, "Glass")) << c.what;
    }
}

TEST(Notifier, AsksForPermissionOnlyWhenItCanMatter) {
    struct Case {
        const char* what;
        bool gate;
        bool bundled;
        int requests;
    };
    const std::vector<Case> cases = {
        {"gate on, can post", true, true, 1},
        {"gate off", false, true, 0},
        {"cannot post", true, false, 0},
    };
    for (const auto& c : cases) {
        TempHome home;
        ASSERT_TRUE(Prefs::setBool(Prefs::Keys::notifyOnReset, c.gate));
        auto notifications = std::make_shared<RecordingNotifications>(c.bundled);
        Notifier notifier(notifications, nullptr);
        EXPECT_FALSE(notifier.authorized());
        notifier.requestAuthorizationIfNeeded();
        notifier.requestAuthorizationIfNeeded(); // granted the first time: not asked again
        EXPECT_EQ(notifications->authorizationRequests, c.requests) << c.what;
        EXPECT_EQ(notifier.authorized(), c.requests > 0) << c.what;
    }
}

// A window whose pace reaches its limit before the reset is announced once per reset period,
// however many refreshes keep (or lose and regain) that forecast; a safe window never.
TEST(Notifier, WarnsAheadOncePerWindowAndPeriod) {
    using namespace std::chrono_literals;
    using Posted = RecordingNotifications::Posted;
    TempHome home;
    L10n::setCurrent(Language::en);
    const TimePoint t0 = std::chrono::system_clock::from_time_t(1'800'000'000);
    auto notifications = std::make_shared<RecordingNotifications>(true);
    Notifier notifier(notifications, nullptr);
    ReadingsLog readings({}, t0);

    TimePoint resets = t0 + 2h;
    auto windowAt = [&](const std::string& id, double percent) {
        return LimitWindow{id, "window.5h", percent, resets, 300, std::nullopt, std::nullopt};
    };
    // Readings every 5 minutes up to `now`, `perStep` points apart, ending at `last`.
    auto record = [&](const std::string& id, TimePoint now, double last, double perStep, int count) {
        std::vector<ReadingsLog::Entry> entries;
        for (int i = 0; i < count; ++i)
            entries.push_back(
                {id,
                 {now - std::chrono::minutes(5 * (count - 1 - i)), last - perStep * (count - 1 - i), resets, "live"}});
        readings.insert(entries);
    };
    auto statuses = [&](double fast, double slow) {
        ProviderStatus s{
            "codex",      "a",
            std::nullopt, {{std::nullopt, {windowAt("codex.a.5h", fast)}}, {"Spark", {windowAt("codex.s.5h", slow)}}},
            std::nullopt, StatusSource::live,
            t0,           ConnectionState::ok,
            std::nullopt};
        return std::vector<ProviderStatus>{s};
    };

    // 2 points every 5 minutes up to 54: the limit in 115 minutes, 5 before the reset. The other
    // window gains 1 point every 5 minutes from 40: safe.
    record("codex.a.5h", t0, 54, 2, 13);
    record("codex.s.5h", t0, 46, 1, 7);
    notifier.warnAhead(statuses(54, 46), readings, kNames, t0);
    EXPECT_TRUE(notifications->posted.empty()) << "off by default";

    ASSERT_TRUE(Prefs::setBool(Prefs::Keys::warnBeforeLimit, true));
    notifier.warnAhead(statuses(54, 46), readings, kNames, t0);
    const std::vector<Posted> once = {{"forecast.codex.a.5h", "ChatGPT \u00B7 Codex will hit its limit",
                                       "At this pace the 5 hours limit runs out in 1h 55m, 5m before it resets."}};
    EXPECT_EQ(notifications->posted, once);

    // Later refreshes of the same period: still running out, then safe, then running out again.
    record("codex.a.5h", t0 + 5min, 56, 2, 1);
    notifier.warnAhead(statuses(56, 46), readings, kNames, t0 + 5min);
    record("codex.a.5h", t0 + 20min, 56, 0, 3);
    notifier.warnAhead(statuses(56, 46), readings, kNames, t0 + 20min);
    record("codex.a.5h", t0 + 35min, 68, 4, 3);
    notifier.warnAhead(statuses(68, 46), readings, kNames, t0 + 35min);
    EXPECT_EQ(notifications->posted, once);

    // The next period, with the same pace: announced again. The Spark window now runs out too,
    // named with its group.
    const TimePoint t1 = t0 + 2h + 5min;
    resets = t1 + 2h;
    record("codex.a.5h", t1, 54, 2, 13);
    record("codex.s.5h", t1, 54, 2, 13);
    notifier.warnAhead(statuses(54, 54), readings, kNames, t1);
    ASSERT_EQ(notifications->posted.size(), 3u);
    EXPECT_EQ(notifications->posted[1].identifier, "forecast.codex.a.5h");
    EXPECT_EQ(notifications->posted[2].identifier, "forecast.codex.s.5h");
    EXPECT_EQ(notifications->posted[2].title, "ChatGPT \u00B7 Codex \u00B7 Spark will hit its limit");
}
