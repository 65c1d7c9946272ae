#pragma once
#include <chrono>
#include <functional>

// The one place time-dependent logic asks for "now". Tests install a manual clock
// instead of sleeping; production code never calls setSource.
namespace Clock {
using TimePoint = std::chrono::system_clock::time_point;

TimePoint now();

// Replaces the time source for the whole process; an empty function restores the system clock.
void setSource(std::function<TimePoint()> source);
} // namespace Clock
