#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

// Hands work to the main thread, the one thread that owns the store, the notifier and the
// interface. post() may be called from any thread; the tasks run later, on the main thread,
// one at a time, in the order they were posted. The Qt interface implements it as a queued
// call on its event loop.
class MainQueue {
public:
    virtual ~MainQueue() = default;
    virtual void post(std::function<void()> task) = 0;
};

// A main queue that runs nothing by itself: the thread that calls runPending() or runNext()
// is the main thread. Serves the command-line modes (which drive it until their work is done)
// and tests (which drain it by hand, so every step is deterministic).
class LoopMainQueue final : public MainQueue {
public:
    void post(std::function<void()> task) override;

    // Runs queued tasks, including those they queue, until the queue is empty; returns how many ran.
    size_t runPending();
    // Waits until a task is queued (at most `timeout`), then runs that one task. False when
    // nothing arrived in time.
    bool runNext(std::chrono::milliseconds timeout);
    size_t pendingCount() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<std::function<void()>> tasks_;
};
