#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/Dates.h"

TEST(Dates, ParseISO8601) {
    struct Case {
        const char* text;
        std::optional<double> unix; // seconds since 1970
    };
    const std::vector<Case> cases = {
        {"2025-01-31T09:05:00Z", 1738314300},
        {"2025-01-31T09:05:00.123Z", 1738314300.123},
        {"2025-01-31T10:05:00+01:00", 1738314300},
        {"2025-01-31T04:35:00-04:30", 1738314300},
        {"2024-02-29T00:00:00Z", 1709164800},
        {"2025-02-29T00:00:00Z", std::nullopt}, // not a leap year
        {"2025-04-31T00:00:00Z", std::nullopt},
        {"2025-13-01T00:00:00Z", std::nullopt},
        {"2025-01-31 09:05:00Z", std::nullopt},
        {"2025-01-31T09:05:00", std::nullopt},
        {"2025-01-31T09:05:00Zx", std::nullopt},
        {"2025-01-31T09:05:00.Z", std::nullopt},
        {"2025-01-31T09:05:00+0100", std::nullopt},
        {"", std::nullopt},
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
