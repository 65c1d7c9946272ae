#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/Forecast.h"

using namespace std::chrono;
using Forecast::Kind;
using Forecast::Reading;
using Forecast::TimePoint;

namespace {
const TimePoint kNow = system_clock::from_time_t(1'800'000'000);
const TimePoint kReset = kNow + hours(2);    // a 5-hour window that started 3 hours ago
const TimePoint kOldReset = kNow - hours(3); // the period before it
TimePoint at(double minutesFromNow) {
    return kNow + duration_cast<system_clock::duration>(duration<double>(minutesFromNow * 60));
}

// Readings every `step` minutes ending at `end` minutes from now, with the given percentages.
std::vector<Reading> series(std::vector<double> percents, double end = 0, double step = 5,
                            std::optional<TimePoint> resetsAt = kReset, const std::string& source = "live") {
    std::vector<Reading> out;
    const double start = end - step * double(percents.size() - 1);
    for (size_t i = 0; i < percents.size(); ++i)
        out.push_back({at(start + step * double(i)), percents[i], resetsAt, source});
    return out;
}

std::vector<Reading> concat(std::vector<Reading> a, const std::vector<Reading>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// 2 points per 5 minutes (24 an hour) for an hour up to 54: the remaining 46 points take
// 115 minutes, five before the reset.
std::vector<Reading> fast() { return series({30, 32, 34, 36, 38, 40, 42, 44, 46, 48, 50, 52, 54}); }
// 1 point per 5 minutes (12 an hour): 100 would come 4 hours after the reset.
std::vector<Reading> slow() { return series({40, 41, 42, 43, 44, 45, 46}); }

struct Case {
    const char* name;
    std::vector<Reading> readings;
    std::optional<TimePoint> resetsAt;
    Kind kind;
    std::optional<double> limitInMinutes; // from now
    std::optional<double> perHour;
};

std::vector<Case> cases() {
    std::vector<Reading> shuffled = fast();
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    std::vector<Reading> jumpy = slow();
    for (size_t i = 3; i < jumpy.size(); ++i)
        jumpy[i].percent += 20; // one jump of 20 points between the third and fourth reading
    return {
        {"steady use that runs out", fast(), kReset, Kind::runsOut, 115, 24},
        {"steady use that lasts", slow(), kReset, Kind::safe, std::nullopt, 12},
        {"the same readings in any order", shuffled, kReset, Kind::runsOut, 115, 24},
        {"one jump does not set the pace", jumpy, kReset, Kind::safe, std::nullopt, 12},
        {"a burst then idle", series({10, 10, 10, 10, 60, 60, 60, 60}), kReset, Kind::safe, std::nullopt, 0},
        {"a burst in the newest reading", series({10, 10, 10, 10, 80}), kReset, Kind::safe, std::nullopt, 0},
        {"falling figures are no use", series({50, 49, 48, 47}), kReset, Kind::safe, std::nullopt, 0},
        // Before the reset the pace was 36 an hour at 80 and up; only what follows counts.
        {"a reset in the middle", concat(series({80, 83, 86, 89, 92}, -35, 5, kOldReset), slow()), kReset, Kind::safe,
         std::nullopt, 12},
        {"a reset in the middle, reset times unknown",
         concat(series({80, 83, 86, 89, 92}, -35, 5, std::nullopt),
                series({40, 41, 42, 43, 44, 45, 46}, 0, 5, std::nullopt)),
         kReset, Kind::safe, std::nullopt, 12},
        // The old period's fast readings, without a fall between them, are told apart by their reset time.
        {"the previous period's readings without a fall",
         concat(series({12, 18, 24, 30, 36, 42}, -35, 5, kOldReset), series({42, 42, 42}, 0, 5)), kReset, Kind::safe,
         std::nullopt, 0},
        {"two readings are too few", series({30, 40}, 0, 10), kReset, Kind::unknown, std::nullopt, std::nullopt},
        {"three readings within ten minutes are too few", series({30, 40, 50}, 0, 4), kReset, Kind::unknown,
         std::nullopt, std::nullopt},
        {"three readings over ten minutes are enough", series({30, 40, 50}, 0, 5), kReset, Kind::runsOut, 25, 120},
        // Readings dated after now were written before the clock was put back.
        {"readings from a clock that ran ahead", concat(fast(), series({99, 99, 99}, 40, 5)), kReset, Kind::runsOut,
         115, 24},
        {"already at the limit", series({96, 98, 100, 100, 100}), kReset, Kind::atLimit, -10, std::nullopt},
        {"at the limit with no reset time", series({96, 98, 100}, 0, 5, std::nullopt), std::nullopt, Kind::atLimit, 0,
         std::nullopt},
        {"no reset time", fast(), std::nullopt, Kind::unknown, std::nullopt, std::nullopt},
        {"a reset time already past", fast(), at(-1), Kind::unknown, std::nullopt, std::nullopt},
        {"readings too old to tell", series({30, 40, 50, 60}, -180, 5), kReset, Kind::unknown, std::nullopt,
         std::nullopt},
        {"only the newest source counts",
         concat(series({5, 20, 35, 50}, -20, 5, kReset, "localSnapshot"), series({50, 50}, 0, 5)), kReset,
         Kind::unknown, std::nullopt, std::nullopt},
        {"no readings", {}, kReset, Kind::unknown, std::nullopt, std::nullopt},
    };
}
} // namespace

TEST(Forecast, TableOfSeries) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const Forecast::Outcome o = Forecast::project(c.readings, c.resetsAt, 300, kNow);
        EXPECT_EQ(o.kind, c.kind);
        ASSERT_EQ(o.limitAt.has_value(), c.limitInMinutes.has_value());
        if (c.limitInMinutes) {
            EXPECT_NEAR(duration<double>(*o.limitAt - kNow).count(), *c.limitInMinutes * 60, 1.0);
        }
        if (c.perHour) {
            EXPECT_NEAR(o.percentPerHour, *c.perHour, 1e-6);
        }
    }
}

TEST(Forecast, CurrentPeriodKeepsTheWindowsOwnReadingsInOrder) {
    // Before the window's start (reset minus its length), from the old period, after a fall, or
    // ahead of now: all left out; the rest oldest first.
    std::vector<Reading> all = concat(series({70, 90}, -400, 5), series({85, 95}, -60, 5, kOldReset));
    all = concat(all, series({97, 3, 4, 5}, 0, 5));
    all.push_back({at(30), 50, kReset, "live"});
    std::reverse(all.begin(), all.end());
    const auto period = Forecast::currentPeriod(all, kReset, 300, kNow);
    ASSERT_EQ(period.size(), 3u);
    EXPECT_EQ(period[0].percent, 3);
    EXPECT_EQ(period[2].percent, 5);
    EXPECT_EQ(period[2].at, kNow);
}
