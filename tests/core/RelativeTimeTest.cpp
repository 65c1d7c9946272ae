#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "core/Clock.h"
#include "core/Dates.h"
#include "core/L10n.h"
#include "core/Prefs.h"
#include "core/RelativeTime.h"
#include "support/TempHome.h"

namespace {
using RelativeTime::TimePoint;

TimePoint iso(const char* text) { return *Dates::parseISO8601Any(text); }

// Runs `check` once in English and twice in Portuguese: chosen by the user, and followed from
// the system language with nothing stored.
void inEachLanguage(const std::function<void(Language, TempHome&)>& check) {
    struct Setup {
        const char* name;
        std::optional<std::string> stored;
        const char* lang;
        Language language;
    };
    const Setup setups[] = {
        {"stored en", "en", "pt_BR.UTF-8", Language::en},
        {"stored pt-BR", "pt-BR", "en_US.UTF-8", Language::pt},
        {"system pt_BR", std::nullopt, "pt_BR.UTF-8", Language::pt},
    };
    for (const auto& s : setups) {
        SCOPED_TRACE(s.name);
        TempHome home;
        for (const char* v : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"})
            home.setEnv(v, "");
        home.setEnv("LANG", s.lang);
        if (s.stored)
            Prefs::setString(Prefs::Keys::appLanguage, *s.stored);
        check(s.language, home);
    }
}

struct FixedClock {
    explicit FixedClock(TimePoint t) {
        Clock::setSource([t] { return t; });
    }
    ~FixedClock() { Clock::setSource({}); }
};

struct ZoneCase {
    const char* tz;
    const char* now;
    const char* at;
    const char* en;
    const char* pt;
};

// Checks `format(at)` for each case, in the case's time zone, at the case's "now".
void checkZoneCases(const std::vector<ZoneCase>& cases, const std::function<std::string(TimePoint)>& format) {
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tz) + " now " + c.now + " at " + c.at);
        FixedClock clock(iso(c.now));
        inEachLanguage([&](Language l, TempHome& home) {
            home.setEnv("TZ", c.tz); // restored with the home
            EXPECT_EQ(format(iso(c.at)), l == Language::en ? c.en : c.pt);
        });
    }
}
} // namespace

TEST(RelativeTime, FormatTokens) {
    struct Case {
        int64_t n;
        const char* en;
        const char* pt;
    };
    const std::vector<Case> cases = {
        {0, "0", "0"},
        {999, "999", "999"},
        {-1500, "-1500", "-1500"},
        {1000, "1.0k", "1,0 mil"},
        {1500, "1.5k", "1,5 mil"},
        {999999, "1000.0k", "1000,0 mil"},
        {1000000, "1.0M", "1,0 mi"},
        {2500000, "2.5M", "2,5 mi"},
        {1234567890, "1234.6M", "1234,6 mi"},
        {std::numeric_limits<int64_t>::min(), "-9223372036854775808", "-9223372036854775808"},
    };
    inEachLanguage([&](Language l, TempHome&) {
        for (const auto& c : cases)
            EXPECT_EQ(RelativeTime::formatTokens(c.n), l == Language::en ? c.en : c.pt) << c.n;
    });
}

TEST(RelativeTime, Duration) {
    struct Case {
        double seconds;
        const char* en;
        const char* pt;
    };
    const std::vector<Case> cases = {
        {0, "0m", "0 min"},
        {59, "0m", "0 min"},
        {119, "1m", "1 min"},
        {3599, "59m", "59 min"},
        {3600, "1h", "1 h"},
        {3660, "1h 1m", "1 h 1 min"},
        {86399, "23h 59m", "23 h 59 min"},
        {86400, "1d", "1 d"},
        {86400 + 3599, "1d", "1 d"}, // minutes are never shown once a day is reached
        {90000, "1d 1h", "1 d 1 h"},
        {604800, "7d", "7 d"},
        {std::nan(""), "0m", "0 min"},
    };
    inEachLanguage([&](Language l, TempHome&) {
        for (const auto& c : cases)
            EXPECT_EQ(RelativeTime::duration(c.seconds), l == Language::en ? c.en : c.pt) << c.seconds;
    });
}

TEST(RelativeTime, ResetString) {
    checkZoneCases(
        {
            {"UTC", "2026-01-01T13:40:00Z", "2026-01-01T15:45:00Z", "resets at 3:45 PM \u00b7 in 2h 5m",
             "reseta \u00e0s 15:45 \u00b7 em 2 h 5 min"},
            {"UTC", "2026-01-01T13:40:00Z", "2026-01-01T13:40:59Z", "resets now", "reseta agora"},
            {"UTC", "2026-01-01T13:40:00Z", "2026-01-01T13:41:00Z", "resets at 1:41 PM \u00b7 in 1m",
             "reseta \u00e0s 13:41 \u00b7 em 1 min"},
            {"UTC", "2026-01-01T13:40:00Z", "2026-01-01T13:39:00Z", "resets now", "reseta agora"},
            {"UTC", "2026-01-01T11:00:00Z", "2026-01-01T12:00:00Z", "resets at 12:00 PM \u00b7 in 1h",
             "reseta \u00e0s 12:00 \u00b7 em 1 h"},
            {"UTC", "2026-12-24T11:45:00Z", "2026-12-25T15:45:00Z", "resets 12/25 3:45 PM \u00b7 in 1d 4h",
             "reseta 25/12 15:45 \u00b7 em 1 d 4 h"},
            // Just after midnight: the date form, though less than an hour away.
            {"UTC", "2026-01-01T23:30:00Z", "2026-01-02T00:15:00Z", "resets 1/2 12:15 AM \u00b7 in 45m",
             "reseta 02/01 00:15 \u00b7 em 45 min"},
            // The day is the local one: in UTC these lie on the same day, in India (+05:30) not...
            {"Asia/Kolkata", "2026-01-01T18:00:00Z", "2026-01-01T18:45:00Z", "resets 1/2 12:15 AM \u00b7 in 45m",
             "reseta 02/01 00:15 \u00b7 em 45 min"},
            // ...and these lie on two days in UTC but on one in India.
            {"Asia/Kolkata", "2026-01-01T20:00:00Z", "2026-01-02T10:00:00Z", "resets at 3:30 PM \u00b7 in 14h",
             "reseta \u00e0s 15:30 \u00b7 em 14 h"},
            {"Asia/Kolkata", "2026-01-01T08:00:00Z", "2026-01-01T10:05:30Z", "resets at 3:35 PM \u00b7 in 2h 5m",
             "reseta \u00e0s 15:35 \u00b7 em 2 h 5 min"},
        },
        [](TimePoint t) { return RelativeTime::resetString(t); });
}

TEST(RelativeTime, ResetNotice) {
    struct Case {
        double percent;
        int64_t shown;
    };
    // Halves round away from zero, not to even.
    const std::vector<Case> rounding = {{87.4, 87}, {99.5, 100}, {2.5, 3}, {0.49, 0}, {100, 100}};
    for (const auto& c : rounding) {
        const std::string n = std::to_string(c.shown);
        checkZoneCases({{"UTC", "2026-01-03T00:00:00Z", "2026-01-01T09:00:00Z",
                         ("reset at 9:00 AM \u00b7 was at " + n + "%").c_str(),
                         ("resetou \u00e0s 09:00 \u00b7 estava em " + n + "%").c_str()}},
                       [&](TimePoint t) { return RelativeTime::resetNotice(t, c.percent); });
    }
    checkZoneCases({{"Asia/Kolkata", "2026-01-01T04:00:00Z", "2026-01-01T03:30:00Z",
                     "reset at 9:00 AM \u00b7 was at 90%", "resetou \u00e0s 09:00 \u00b7 estava em 90%"}},
                   [](TimePoint t) { return RelativeTime::resetNotice(t, 90); });
}

TEST(RelativeTime, LastChecked) {
    checkZoneCases(
        {
            {"UTC", "2026-12-25T16:00:00Z", "2026-12-25T15:45:59Z", "12/25/2026 3:45 PM", "25/12/2026 15:45"},
            {"UTC", "2026-01-05T00:10:00Z", "2026-01-05T00:07:00Z", "1/5/2026 12:07 AM", "05/01/2026 00:07"},
            {"Asia/Kolkata", "2026-12-31T20:00:00Z", "2026-12-31T20:00:00Z", "1/1/2027 1:30 AM", "01/01/2027 01:30"},
        },
        [](TimePoint t) { return RelativeTime::lastChecked(t); });
}

TEST(RelativeTime, OutlandishInputsDoNotStopTheProgram) {
    TempHome home;
    L10n::setCurrent(Language::en);
    FixedClock clock(iso("2026-01-01T00:00:00Z"));
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(RelativeTime::duration(-inf), RelativeTime::duration(-1e300));
    for (double huge : {inf, 1e300, 9.3e20}) {
        const std::string d = RelativeTime::duration(huge);
        // A number of days, not the garbage of an overflow.
        EXPECT_NE(d.find("d"), std::string::npos) << d;
        EXPECT_EQ(d.find('-'), std::string::npos) << d;
    }
    EXPECT_EQ(RelativeTime::resetString(TimePoint::min()), "resets now");
    EXPECT_EQ(RelativeTime::resetString(TimePoint::max()).rfind("resets ", 0), 0u);
    EXPECT_NE(RelativeTime::resetNotice(TimePoint::min(), std::nan("")).find("was at 0%"), std::string::npos);
    EXPECT_FALSE(RelativeTime::lastChecked(TimePoint::max()).empty());
}

// Spanish and German take their date, time and number forms from their own tables, as the locale
// data writes them: a 24-hour clock, day before month, a decimal comma.
TEST(RelativeTime, SpanishAndGermanForms) {
    FixedClock clock(iso("2026-12-24T11:45:00Z"));
    struct Case {
        Language language;
        const char* sameDay;
        const char* otherDay;
        const char* notice;
        const char* checked;
        const char* tokens;
        const char* millions;
        const char* duration;
    };
    const Case cases[] = {
        {Language::es, "se restablece a las 15:45 \u00b7 en 4 h", "se restablece el 25/12 9:05 \u00b7 en 21 h 20 min",
         "restablecido a las 9:05 \u00b7 estaba en 87%", "24/12/2026 9:05", "1,5 mil", "2,5 M", "1 d 4 h"},
        {Language::de, "Reset um 15:45 \u00b7 in 4 Std.", "Reset am 25.12. 09:05 \u00b7 in 21 Std. 20 Min.",
         "Reset um 09:05 \u00b7 stand bei 87%", "24.12.2026 09:05", "1,5 Tsd.", "2,5 Mio.", "1 T 4 Std."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(L10n::code(c.language));
        TempHome home;
        L10n::setCurrent(c.language);
        EXPECT_EQ(RelativeTime::resetString(iso("2026-12-24T15:45:00Z")), c.sameDay);
        EXPECT_EQ(RelativeTime::resetString(iso("2026-12-25T09:05:00Z")), c.otherDay);
        EXPECT_EQ(RelativeTime::resetNotice(iso("2026-12-24T09:05:00Z"), 87.2), c.notice);
        EXPECT_EQ(RelativeTime::lastChecked(iso("2026-12-24T09:05:00Z")), c.checked);
        EXPECT_EQ(RelativeTime::formatTokens(1500), c.tokens);
        EXPECT_EQ(RelativeTime::formatTokens(2'500'000), c.millions);
        EXPECT_EQ(RelativeTime::duration(28 * 3600), c.duration);
    }
}
