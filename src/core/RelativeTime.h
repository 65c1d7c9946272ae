#pragma once
#include <chrono>
#include <cstdint>
#include <string>

// Texts for token counts, durations, reset lines and check times, in the current interface
// language (L10n::current()) and the user's current time zone. "Now" comes from Clock::now().
namespace RelativeTime {
using TimePoint = std::chrono::system_clock::time_point;

// 999 -> "999", 1500 -> "1.5k" / "1,5 mil", 2500000 -> "2.5M" / "2,5 mi".
std::string formatTokens(int64_t n);

// Days, hours and minutes: "0m", "2h 5m", "1d 4h" / "0 min", "2 h 5 min", "1 d 4 h".
// Inputs that are not finite or too large for a minute count are clamped, never a crash.
std::string duration(double seconds);

// "resets now" under a minute ahead, else "resets at 3:45 PM · in 2h 5m" on the same local
// day or "resets 12/25 3:45 PM · in 1d 4h" on another.
std::string resetString(TimePoint until);

// "reset at 9:00 AM · was at 87%".
std::string resetNotice(TimePoint at, double percentBefore);

// "At this pace: limit in 1h 20m, 40m before it resets", for a forecast that reaches 100 percent
// at `limitAt`, before `resetsAt`.
std::string forecastNote(TimePoint limitAt, TimePoint resetsAt, TimePoint now);

// "12/25/2025 3:45 PM" / "25/12/2025 15:45".
std::string lastChecked(TimePoint t);
} // namespace RelativeTime
