#include "core/Clock.h"

#include <mutex>

namespace {
// Process-wide state is never destroyed: a fetch still running on a worker thread when the
// process exits may use it while static destructors run.
std::mutex& mutex = *new std::mutex;
std::function<Clock::TimePoint()>& source = *new std::function<Clock::TimePoint()>;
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
