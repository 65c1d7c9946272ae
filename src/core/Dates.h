#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <time.h>

// Conversions between instants and the forms stored or printed by the program.
namespace Dates {
using TimePoint = std::chrono::system_clock::time_point;

// Seconds since 2001-01-01T00:00:00Z (the stored form of dates), fractions kept. An instant
// outside the range fromReferenceSeconds accepts gives that range's nearest end, so every
// stored date reads back.
double toReferenceSeconds(TimePoint t);
// Empty when the number is not finite or out of the representable range.
std::optional<TimePoint> fromReferenceSeconds(double seconds);

// Seconds since 1970-01-01T00:00:00Z, fractions kept; empty when not finite or out of range.
std::optional<TimePoint> fromUnixSeconds(double seconds);
double toUnixSeconds(TimePoint t);

// `to` minus `from` in seconds, for any two instants. A plain difference of time points counts
// nanoseconds in 64 bits and overflows for dates about three centuries apart, which dates read
// from files can be.
double secondsBetween(TimePoint from, TimePoint to);

// A file time (as stat gives it); times beyond the clock's range give its nearest end.
TimePoint fromTimespec(const struct timespec& t);

// ISO 8601 internet date-time in UTC with whole seconds and "Z", e.g. 2025-01-31T09:05:00Z.
std::string iso8601(TimePoint t);

// Parses an internet date-time ("2025-01-31T09:05:00Z", "...:00.123Z", "...:00+01:00").
// With fractions=true only the fractional form is accepted, with false only the whole-second form.
std::optional<TimePoint> parseISO8601(const std::string& text, bool fractions);
// Tries the fractional form first, then the whole-second form.
std::optional<TimePoint> parseISO8601Any(const std::string& text);
} // namespace Dates
