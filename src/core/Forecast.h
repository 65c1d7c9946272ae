#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Where a limit window is heading: the pace of use from its recent readings and the time the
// pace reaches 100 percent. Pure functions of their arguments; nothing here reads a clock.
namespace Forecast {
using TimePoint = std::chrono::system_clock::time_point;

// One reading of one window, as a refresh saw it.
struct Reading {
    TimePoint at{};
    double percent = 0;
    std::optional<TimePoint> resetsAt; // what the window announced at that reading
    std::string source;                // StatusSource raw value

    bool operator==(const Reading&) const = default;
};

// Three readings give two intervals, the fewest in which one odd interval can be outvoted;
// ten minutes is two refreshes at the shortest interval, so a burst of manual refreshes within
// a minute or two cannot pass for a pace.
inline constexpr size_t kMinReadings = 3;
inline constexpr double kMinSpanSeconds = 600;
// The pace is read from the readings of the last two hours before the newest one: recent enough
// to follow a change of pace, long enough to hold a few intervals at a 15-minute refresh.
inline constexpr double kRecentSeconds = 7200;
// A fall of this many points between two readings is a reset (the usage history's rule), and an
// announced reset time this much away from the current one belongs to another period.
inline constexpr double kResetDrop = 8;
inline constexpr double kSamePeriodSeconds = 60;

enum class Kind {
    unknown, // no reset time, too few readings, or readings too old
    safe,    // the pace stays below 100 percent until the reset
    runsOut, // 100 percent is reached before the reset
    atLimit, // already at 100 percent or more
};

struct Outcome {
    Kind kind = Kind::unknown;
    // runsOut: when 100 percent is reached; atLimit: the first reading of the period at 100.
    std::optional<TimePoint> limitAt;
    double percentPerHour = 0; // the pace, when known

    bool operator==(const Outcome&) const = default;
};

// The readings of the window's current period, oldest first: in any order in, without readings
// later than `now` (written before the clock was put back), outside the period that `resetsAt`
// and `windowMinutes` describe, before the last reset seen in the series, or from another source
// than the newest reading.
std::vector<Reading> currentPeriod(std::vector<Reading> readings, std::optional<TimePoint> resetsAt,
                                   std::optional<int64_t> windowMinutes, TimePoint now);

// The outcome for a window that resets at `resetsAt` (absent when unknown). The pace is the lower
// median of the rates between successive recent readings, so that one jump, however large,
// neither makes nor hides a pace; a falling rate counts as no use.
Outcome project(const std::vector<Reading>& readings, std::optional<TimePoint> resetsAt,
                std::optional<int64_t> windowMinutes, TimePoint now);
// The same for readings that are already currentPeriod()'s answer.
Outcome projectPeriod(const std::vector<Reading>& period, std::optional<TimePoint> resetsAt, TimePoint now);

// Where the window's current period began, when its reset and length are known.
std::optional<TimePoint> periodStart(std::optional<TimePoint> resetsAt, std::optional<int64_t> windowMinutes);
} // namespace Forecast
