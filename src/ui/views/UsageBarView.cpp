#include "ui/views/UsageBarView.h"

#include <QAccessible>
#include <QEvent>
#include <QPainter>

#include "ui/views/StatusIcons.h"

namespace {
constexpr int kHeight = 6;
constexpr qreal kRadius = 3;
} // namespace

UsageBarView::UsageBarView(QWidget* parent) : QWidget(parent) {
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void UsageBarView::setPercent(double percent) {
    if (percent == percent_)
        return;
    percent_ = percent;
    update();
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(this, percent);
        QAccessible::updateAccessibility(&event);
    }
}

QSize UsageBarView::sizeHint() const { return {100, kHeight}; }
QSize UsageBarView::minimumSizeHint() const { return {0, kHeight}; }

void UsageBarView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QRectF track(rect());
    p.setBrush(StatusIcons::labelColor(palette(), 0.12));
    p.drawRoundedRect(track, kRadius, kRadius);

    const qreal fillWidth = track.width() * percent_ / 100.0;
    if (!(fillWidth >= 0.5))
        return;
    p.setBrush(StatusIcons::usageColor(percent_, palette(), StatusIcons::labelColor(palette(), 0.85)));
    p.drawRoundedRect(QRectF(0, 0, fillWidth, track.height()), kRadius, kRadius);
}

void UsageBarView::changeEvent(QEvent* event) {
    // Colours are resolved at paint time; a theme change only needs a repaint.
    if (event->type() == QEvent::PaletteChange)
        update();
    QWidget::changeEvent(event);
}
