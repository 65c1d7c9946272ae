#pragma once
#include <QTimer>

#include "platform/RepeatingTimer.h"

// A repeating timer on the Qt event loop of the thread that creates it (the main thread).
// A tolerance of a second or more lets Qt batch the wake-ups.
class QtTimer final : public RepeatingTimer {
public:
    QtTimer(std::chrono::milliseconds interval, std::chrono::seconds tolerance, std::function<void()> fire);

    // A factory for the store and the updater.
    static Factory factory();

private:
    QTimer timer_;
};
