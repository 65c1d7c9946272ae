#include "ui/views/RefreshButton.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include "ui/views/StatusIcons.h"

RefreshButton::RefreshButton(QWidget* parent) : QAbstractButton(parent) {
    setFixedSize(18, 18);
    setCursor(Qt::PointingHandCursor);
    // Reached with Tab, not taken by a click: a click refreshes without leaving a focus mark.
    setFocusPolicy(Qt::TabFocus);
    animation_.setStartValue(0.0);
    animation_.setEndValue(2 * std::numbers::pi);
    animation_.setDuration(kTurnMilliseconds);
    animation_.setLoopCount(-1);
    animation_.setEasingCurve(QEasingCurve::Linear);
    QObject::connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        angle_ = v.toDouble();
        update();
    });
}

void RefreshButton::setSpinning(bool on) {
    if (on == spinning_)
        return;
    spinning_ = on;
    ++stopGeneration_;
    if (on) {
        // A start during the wind-down of a stop replaces the running turn.
        animation_.stop();
        animation_.start();
        return;
    }
    if (!isTurning())
        return;
    const int remaining = std::max(0, kTurnMilliseconds - animation_.currentLoopTime());
    const unsigned generation = stopGeneration_;
    QTimer::singleShot(remaining, this, [this, generation] {
        // Only the stop that scheduled this removal, and only if no start came in between.
        if (spinning_ || generation != stopGeneration_)
            return;
        animation_.stop();
        angle_ = 0;
        update();
    });
}

bool RefreshButton::showsFocus() const {
    // As the style does for push buttons: marked once the keyboard has moved the focus.
    return hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

void RefreshButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (showsFocus()) {
        p.setPen(QPen(StatusIcons::textColor(palette(), 0.85), 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 4, 4);
    }
    const QPointF c = QRectF(rect()).center();
    p.translate(c);
    p.rotate(angle_ * 180.0 / std::numbers::pi);

    // A clockwise arrow in a 14-pixel square: an open circle with a head at its upper end.
    const QColor colour = StatusIcons::textColor(palette(), isDown() ? 0.85 : StatusIcons::kSecondaryAlpha);
    const double r = 5.0;
    QPen pen(colour, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // An arc that runs clockwise from just right of twelve o'clock round to ten o'clock; Qt
    // angles count counter-clockwise from three o'clock, in sixteenths of a degree.
    const double startDeg = 80, spanDeg = -300;
    p.drawArc(QRectF(-r, -r, 2 * r, 2 * r), int(startDeg * 16), int(spanDeg * 16));

    // The head sits on the arc's end and points along the clockwise direction there.
    const double end = (startDeg + spanDeg) * std::numbers::pi / 180.0;
    const QPointF e(r * std::cos(end), -r * std::sin(end));
    const QPointF t(std::sin(end), std::cos(end)); // clockwise tangent, y pointing down
    const QPointF n(-t.y(), t.x());
    QPainterPath head;
    head.moveTo(e + 2.4 * t);
    head.lineTo(e - 0.8 * t + 2.4 * n);
    head.lineTo(e - 0.8 * t - 2.4 * n);
    head.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPath(head);
}
