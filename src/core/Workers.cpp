#include "core/Workers.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace {
struct Count {
    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;
};

// Leaked on purpose: a worker may still finish while the process exits.
Count& count() {
    static auto* c = new Count;
    return *c;
}

void finished() {
    Count& c = count();
    std::lock_guard lock(c.mutex);
    if (--c.running == 0)
        c.idle.notify_all();
}
} // namespace

bool Workers::start(std::function<void()> work) {
    Count& c = count();
    {
        std::lock_guard lock(c.mutex);
        ++c.running;
    }
    try {
        std::thread([work = std::move(work)] {
            try {
                work();
            } catch (...) {
                // A worker's failure is its caller's to report through its result; an escaping
                // exception must not end the process.
            }
            finished();
        }).detach();
        return true;
    } catch (const std::system_error&) {
        finished();
        return false;
    }
}

void Workers::waitIdle() {
    Count& c = count();
    std::unique_lock lock(c.mutex);
    c.idle.wait(lock, [&] { return c.running == 0; });
}
