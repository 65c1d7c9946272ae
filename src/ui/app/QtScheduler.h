#pragma once
#include <QObject>

#include "update/Updater.h"

// The updater's timers on the Qt event loop of the main thread.
class QtScheduler final : public Updater::Scheduler {
public:
    QtScheduler();
    ~QtScheduler() override;
    QtScheduler(const QtScheduler&) = delete;
    QtScheduler& operator=(const QtScheduler&) = delete;

    // Jobs still waiting when the scheduler is destroyed never run.
    void once(std::chrono::milliseconds delay, std::function<void()> job) override;
    std::unique_ptr<Updater::Timer> repeating(std::chrono::milliseconds interval, std::chrono::milliseconds tolerance,
                                              std::function<void()> job) override;

private:
    QObject* context_;
};
