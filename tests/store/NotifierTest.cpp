#include <gtest/gtest.h>

#include "core/L10n.h"
#include "core/Prefs.h"
#include "store/Fakes.h"
#include "store/Notifier.h"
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
