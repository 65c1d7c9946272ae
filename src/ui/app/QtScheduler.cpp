#include "ui/app/QtScheduler.h"

#include <QTimer>

namespace {
class QtRepeatingJob final : public Updater::Timer {
public:
    QtRepeatingJob(std::chrono::milliseconds interval, std::chrono::milliseconds tolerance, std::function<void()> job) {
        timer_.setTimerType(tolerance >= std::chrono::seconds(1) ? Qt::VeryCoarseTimer : Qt::PreciseTimer);
        timer_.setInterval(interval);
        QObject::connect(&timer_, &QTimer::timeout, [job = std::move(job)] { job(); });
        timer_.start();
    }

private:
    QTimer timer_;
};
} // namespace

QtScheduler::QtScheduler() : context_(new QObject) {}

QtScheduler::~QtScheduler() { delete context_; }

void QtScheduler::once(std::chrono::milliseconds delay, std::function<void()> job) {
    QTimer::singleShot(delay, context_, [job = std::move(job)] { job(); });
}

std::unique_ptr<Updater::Timer> QtScheduler::repeating(std::chrono::milliseconds interval,
                                                       std::chrono::milliseconds tolerance, std::function<void()> job) {
    return std::make_unique<QtRepeatingJob>(interval, tolerance, std::move(job));
}
