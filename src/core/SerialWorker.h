#pragma once
#include <functional>
#include <memory>

// Runs jobs one at a time in the order they were queued, on a background thread started when
// work arrives and ended when the queue is empty, so that slow work (the disk, D-Bus calls, the
// sound server) never holds up the main thread and no thread waits idle.
class SerialWorker {
public:
    // Runs a job on another thread and says whether it could; Workers::start by default.
    using Starter = std::function<bool(std::function<void()>)>;

    explicit SerialWorker(Starter startWorker = nullptr);
    // Finishes the queued jobs first: they may use what their owner is about to destroy.
    ~SerialWorker();
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    // Without a thread the job runs here, after those queued before it: late is better than lost.
    void post(std::function<void()> job);

    // Returns when the queue is empty and no job runs. Must not be called from a job.
    void drain() const;

private:
    struct Queue;
    std::shared_ptr<Queue> queue_;
};
