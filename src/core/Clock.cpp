#include "core/Clock.h"

#include <mutex>

namespace {
std::mutex mutex;
std::function<Clock::TimePoint()> source;
} // namespace

Clock::TimePoint Clock::now() {
    std::function<TimePoint()> s;
    {
        std::lock_guard lock(mutex);
        s = source;
    }
    return s ? s() : std::chrono::system_clock::now();
}

void Clock::setSource(std::function<TimePoint()> s) {
    std::lock_guard lock(mutex);
    source = std::move(s);
}
