#include "ui/app/QtTimer.h"

QtTimer::QtTimer(std::chrono::milliseconds interval, std::chrono::seconds tolerance, std::function<void()> fire) {
    timer_.setTimerType(tolerance >= std::chrono::seconds(1) ? Qt::VeryCoarseTimer : Qt::PreciseTimer);
    timer_.setInterval(interval);
    QObject::connect(&timer_, &QTimer::timeout, [fire = std::move(fire)] { fire(); });
    timer_.start();
}

RepeatingTimer::Factory QtTimer::factory() {
    return [](std::chrono::seconds interval, std::chrono::seconds tolerance, std::function<void()> fire) {
        return std::unique_ptr<RepeatingTimer>(std::make_unique<QtTimer>(interval, tolerance, std::move(fire)));
    };
}
