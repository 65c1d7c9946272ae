#pragma once
#include <QObject>
#include <QPointer>

#include "platform/MainQueue.h"

// The application's main queue: each task becomes a queued call on the Qt event loop of the
// thread that created the queue (the main thread). Tasks posted after the queue is gone are
// dropped.
class QtMainQueue final : public MainQueue {
public:
    QtMainQueue();
    ~QtMainQueue() override;
    QtMainQueue(const QtMainQueue&) = delete;
    QtMainQueue& operator=(const QtMainQueue&) = delete;

    void post(std::function<void()> task) override;

private:
    QObject* context_;
};
