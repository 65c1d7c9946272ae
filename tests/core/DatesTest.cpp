#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/Dates.h"

TEST(Dates, ParseISO8601) {
    struct Case {
        const char* text;
        std::optional<double> unix; // seconds since 1970
    };
    const std::vector<Case> cases = {
        {"2025-01-31T09:05:00Z", 1738314300},       {"2025-01-31T09:05:00.123Z", 1738314300.123},
        {"2025-01-31T10:05:00+01:00", 1738314300},  {"2025-01-31T04:35:00-04:30", 1738314300},
        {"2024-02-29T00:00:00Z", 1709164800},       {"2025-02-29T00:00:00Z", std::nullopt}, // not a leap year
        {"2025-04-31T00:00:00Z", std::nullopt},     {"2025-13-01T00:00:00Z", std::nullopt},
        {"2025-01-31 09:05:00Z", std::nullopt},     {"2025-01-31T09:05:00", std::nullopt},
        {"2025-01-31T09:05:00Zx", std::nullopt},    {"2025-01-31T09:05:00.Z", std::nullopt},
        {"2025-01-31T09:05:00+0100", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto t = Dates::parseISO8601Any(c.text);
        ASSERT_EQ(t.has_value(), c.unix.has_value());
        if (t) {
            EXPECT_NEAR(Dates::toUnixSeconds(*t), *c.unix, 1e-6);
        }
    }
    // Each form on its own accepts only its own shape.
    EXPECT_FALSE(Dates::parseISO8601("2025-01-31T09:05:00Z", true));
    EXPECT_FALSE(Dates::parseISO8601("2025-01-31T09:05:00.5Z", false));
}

TEST(Dates, StoredNumbers) {
    EXPECT_EQ(Dates::iso8601(*Dates::fromReferenceSeconds(0)), "2001-01-01T00:00:00Z");
    EXPECT_EQ(Dates::iso8601(*Dates::fromUnixSeconds(-0.5)), "1969-12-31T23:59:59Z");
    // Fractions survive the trip exactly, in both directions.
    for (double s : {780000000.25, -10.75, 0.5, 1e9 + 0.001}) {
        SCOPED_TRACE(s);
        EXPECT_EQ(Dates::toReferenceSeconds(*Dates::fromReferenceSeconds(s)), s);
    }
    EXPECT_EQ(Dates::toUnixSeconds(*Dates::fromReferenceSeconds(0.25)), 978307200.25);
    const double inf = std::numeric_limits<double>::infinity();
    for (double bad : {std::nan(""), inf, -inf, 1e300, -1e300})
        EXPECT_FALSE(Dates::fromReferenceSeconds(bad)) << bad;
}

TEST(Dates, DifferencesHoldForAnyTwoInstants) {
    using TimePoint = Dates::TimePoint;
    const TimePoint now = *Dates::parseISO8601("2025-03-10T12:00:00Z", false);
    struct Case {
        const char* name;
        TimePoint from, to;
        double seconds;
    };
    const std::vector<Case> cases = {
        {"a quarter second", *Dates::fromUnixSeconds(10), *Dates::fromUnixSeconds(10.25), 0.25},
        {"backwards across 1970", *Dates::fromUnixSeconds(0.5), *Dates::fromUnixSeconds(-1.25), -1.75},
        {"since 1700", *Dates::parseISO8601("1700-01-01T00:00:00Z", false), now, 10261944000},
        {"since the earliest readable date", *Dates::fromUnixSeconds(-9e9), now, 10741608000},
        {"the latest readable date from the earliest", *Dates::fromUnixSeconds(-9e9), *Dates::fromUnixSeconds(9e9),
         18e9},
        {"across the whole clock", TimePoint::max(), TimePoint::min(), -18446744073.709551615},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(Dates::secondsBetween(c.from, c.to), c.seconds);
        EXPECT_DOUBLE_EQ(Dates::secondsBetween(c.to, c.from), -c.seconds);
    }
}

TEST(Dates, EveryInstantStoresAsANumberThatReadsBack) {
    using TimePoint = Dates::TimePoint;
    const TimePoint earliest = *Dates::fromUnixSeconds(-9e9), latest = *Dates::fromUnixSeconds(9e9);
    struct Case {
        const char* name;
        TimePoint t;
        TimePoint readBack;
    };
    const std::vector<Case> cases = {
        {"the clock's start", TimePoint::min(), earliest},
        {"before the earliest readable date", earliest - std::chrono::nanoseconds(1), earliest},
        {"the earliest readable date", earliest, earliest},
        {"2001", *Dates::fromReferenceSeconds(0.5), *Dates::fromReferenceSeconds(0.5)},
        {"the latest readable date", latest, latest},
        {"after the latest readable date", latest + std::chrono::milliseconds(500), latest},
        {"a file time of 2299", Dates::fromTimespec({10382256000, 0}), latest},
        {"the clock's end", TimePoint::max(), latest},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto back = Dates::fromReferenceSeconds(Dates::toReferenceSeconds(c.t));
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, c.readBack);
    }
}

TEST(Dates, FileTimesBeyondTheClockClampToItsEnds) {
    using TimePoint = Dates::TimePoint;
    EXPECT_EQ(Dates::fromTimespec({10382256000, 0}), TimePoint::max()); // 2299
    EXPECT_EQ(Dates::fromTimespec({INT64_MIN, 0}), TimePoint::min());
    EXPECT_EQ(Dates::fromTimespec({-5, 250000000}), *Dates::fromUnixSeconds(-4.75));
    EXPECT_EQ(Dates::fromTimespec({1741608000, 1}), *Dates::fromUnixSeconds(1741608000) + std::chrono::nanoseconds(1));
}
