#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// One background thread that runs jobs in the order they were queued, so that slow system
// services (D-Bus calls, the sound server) never hold up the main thread.
class SerialWorker {
public:
    SerialWorker() : thread_([this] { loop(); }) {}
    ~SerialWorker() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join(); // finishes the queued jobs first
    }
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    void post(std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        changed_.notify_all();
    }

    // Returns when every job queued before the call has run. Must not be called from a job.
    void drain() {
        std::unique_lock lock(mutex_);
        const unsigned long target = queued_ + jobs_.size();
        changed_.wait(lock, [&] { return done_ >= target; });
    }

private:
    void loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty())
                return;
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            ++queued_;
            lock.unlock();
            job();
            lock.lock();
            ++done_;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> jobs_;
    unsigned long queued_ = 0; // jobs taken off the queue
    unsigned long done_ = 0;   // jobs finished
    bool stopping_ = false;
    std::thread thread_; // last: starts after the fields above exist
};
