#include "core/SerialWorker.h"

#include <condition_variable>
#include <deque>
#include <mutex>

#include "core/Workers.h"

struct SerialWorker::Queue {
    Starter start;
    std::mutex mutex;
    std::condition_variable idle;
    std::deque<std::function<void()>> jobs;
    bool running = false; // a drain loop owns the queue

    static void run(const std::shared_ptr<Queue>& q) {
        for (;;) {
            std::function<void()> next;
            {
                std::lock_guard lock(q->mutex);
                if (q->jobs.empty()) {
                    q->running = false;
                    q->idle.notify_all();
                    return;
                }
                next = std::move(q->jobs.front());
                q->jobs.pop_front();
            }
            next();
        }
    }
};

SerialWorker::SerialWorker(Starter startWorker) : queue_(std::make_shared<Queue>()) {
    queue_->start = startWorker ? std::move(startWorker) : Starter(&Workers::start);
}

SerialWorker::~SerialWorker() { drain(); }

void SerialWorker::post(std::function<void()> job) {
    {
        std::lock_guard lock(queue_->mutex);
        queue_->jobs.push_back(std::move(job));
        if (queue_->running)
            return;
        queue_->running = true;
    }
    // The loop holds the queue itself, never its owner: the owner's destructor drains first.
    auto loop = [q = queue_] { Queue::run(q); };
    if (!queue_->start(loop))
        loop();
}

void SerialWorker::drain() const {
    std::unique_lock lock(queue_->mutex);
    queue_->idle.wait(lock, [&] { return !queue_->running && queue_->jobs.empty(); });
}
