#include "ui/views/SparklineView.h"

#include <algorithm>
#include <cmath>

#include <QEvent>
#include <QPainter>
#include <QPolygonF>

#include "ui/views/StatusIcons.h"

namespace {
// Room for the line's width and the end dot at the top, bottom and both ends.
constexpr qreal kInset = 2;
} // namespace

SparklineView::SparklineView(QWidget* parent) : QWidget(parent) {
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SparklineView::setSeries(std::vector<Forecast::Reading> readings, TimePoint start, TimePoint end,
                              std::optional<TimePoint> limitAt) {
    readings_ = std::move(readings);
    start_ = start;
    end_ = std::max(end, start + std::chrono::seconds(1));
    limitAt_ = limitAt;
    update();
}

QSize SparklineView::sizeHint() const { return {100, kHeight}; }
QSize SparklineView::minimumSizeHint() const { return {0, kHeight}; }

void SparklineView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect()).adjusted(kInset, kInset, -kInset, -kInset);
    const double span = std::chrono::duration<double>(end_ - start_).count();
    auto point = [&](TimePoint t, double percent) {
        const double x = std::clamp(std::chrono::duration<double>(t - start_).count() / span, 0.0, 1.0);
        const double y = std::clamp(percent, 0.0, 100.0) / 100.0;
        return QPointF(area.left() + x * area.width(), area.bottom() - y * area.height());
    };

    // The baseline, with a tick at the right end where the window resets.
    const QColor faint = StatusIcons::labelColor(palette(), 0.12);
    p.setPen(QPen(faint, 1));
    p.drawLine(QPointF(area.left(), area.bottom() + 0.5), QPointF(area.right(), area.bottom() + 0.5));
    p.drawLine(QPointF(area.right(), area.top()), QPointF(area.right(), area.bottom()));
    if (readings_.empty())
        return;

    // A week of readings is thousands of points on a line a few hundred pixels wide: one per
    // pixel column (the highest of that column) is all that can show.
    QPolygonF line;
    for (const Forecast::Reading& r : readings_) {
        const QPointF pt = point(r.at, r.percent);
        if (!line.isEmpty() && std::floor(line.back().x()) == std::floor(pt.x()) && line.size() > 1)
            line.back() = QPointF(pt.x(), std::min(line.back().y(), pt.y()));
        else
            line << pt;
    }
    const Forecast::Reading& last = readings_.back();
    const QPointF end = point(last.at, last.percent);
    // One-pixel cosmetic pens: drawn by the raster engine's fast line path, not stroked.
    if (limitAt_) {
        QPen dashed(StatusIcons::warningColor(palette()), 1, Qt::DashLine);
        dashed.setCosmetic(true);
        p.setPen(dashed);
        p.drawLine(end, point(*limitAt_, 100));
    }
    const QColor ink = StatusIcons::usageColor(last.percent, palette(), StatusIcons::labelColor(palette(), 0.55));
    QPen pen(ink, 1);
    pen.setCosmetic(true);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(line);
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawEllipse(end, 1.8, 1.8);
}

void SparklineView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange)
        update();
    QWidget::changeEvent(event);
}
