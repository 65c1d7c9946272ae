#pragma once
#include <chrono>
#include <optional>
#include <vector>

#include <QWidget>

#include "core/Forecast.h"

// A small line of one window's readings since its period began, under the window's bar: time
// runs from the start of the period at the left to the reset at the right end, percent from 0
// at the bottom to 100 at the top. A dashed amber line continues the pace to the limit when the
// forecast reaches it before the reset.
class SparklineView : public QWidget {
public:
    using TimePoint = std::chrono::system_clock::time_point;
    static constexpr int kHeight = 14;

    explicit SparklineView(QWidget* parent = nullptr);

    // `readings` oldest first; the period from `start` to `end` (the reset, or now when unknown).
    void setSeries(std::vector<Forecast::Reading> readings, TimePoint start, TimePoint end,
                   std::optional<TimePoint> limitAt);
    const std::vector<Forecast::Reading>& readings() const { return readings_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    std::vector<Forecast::Reading> readings_;
    TimePoint start_{};
    TimePoint end_{};
    std::optional<TimePoint> limitAt_;
};
