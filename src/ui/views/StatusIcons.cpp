#include "ui/views/StatusIcons.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPixmap>

#include "core/Contrast.h"

namespace {
// Renders a token at exactly the size requested, so the tray never scales a bitmap.
class TokenIconEngine final : public QIconEngine {
public:
    explicit TokenIconEngine(std::optional<QColor> badge) : badge_(badge) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
        StatusIcons::drawToken(painter, rect, StatusIcons::teal(), badge_);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode, QIcon::State, qreal scale) override {
        const qreal s = scale > 0 ? scale : 1.0;
        QPixmap pm(
            QSize(std::max(1, int(std::lround(size.width() * s))), std::max(1, int(std::lround(size.height() * s)))));
        pm.fill(Qt::transparent);
        {
            QPainter p(&pm);
            StatusIcons::drawToken(&p, QRectF(QPointF(0, 0), QSizeF(pm.size())), StatusIcons::teal(), badge_);
        }
        pm.setDevicePixelRatio(s);
        return pm;
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        // Some tray hosts take the icon as a list of bitmaps; offer the usual panel sizes.
        QList<QSize> sizes;
        for (int n : {16, 18, 22, 24, 32, 36, 44, 48, 64, 72, 96, 128})
            sizes.append(QSize(n, n));
        return sizes;
    }

    QIconEngine* clone() const override { return new TokenIconEngine(badge_); }
    QString key() const override { return QStringLiteral("gaugelet-token"); }

private:
    std::optional<QColor> badge_;
};

QColor rgb(double r, double g, double b) { return QColor::fromRgbF(float(r), float(g), float(b), 1.0f); }

Contrast::Rgb components(const QColor& c) { return {c.redF(), c.greenF(), c.blueF()}; }
QColor colour(Contrast::Rgb c) { return rgb(c.r, c.g, c.b); }

// A little above the least ratio for text, so that rounding to 8-bit channels never drops below it.
constexpr double kWantedText = Contrast::kText + 0.1;

// Of the candidates, the one with the most contrast on the card; where even that one reads below
// 4.5:1 (a theme of greys), mixed towards the label colour until it does.
QColor standingOut(const QPalette& palette, std::initializer_list<QColor> candidates) {
    const QColor card = StatusIcons::cardColor(palette);
    QColor best;
    double bestRatio = 0;
    for (const QColor& c : candidates)
        if (const double r = StatusIcons::contrast(c, card); r > bestRatio) {
            best = c;
            bestRatio = r;
        }
    const Contrast::Rgb label = components(palette.color(QPalette::WindowText));
    QColor mixed = best;
    for (double t = 0.05; t <= 1 && StatusIcons::contrast(mixed, card) < kWantedText; t += 0.05)
        mixed = colour(Contrast::over(label, t, components(best)));
    return mixed;
}

// How many device pixels one unit of the painter's coordinates covers.
qreal deviceScale(const QPainter& painter) {
    const QTransform t = painter.combinedTransform();
    const qreal s = std::sqrt(std::abs(t.determinant()));
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    return std::max<qreal>(s * dpr, 0.01);
}
} // namespace

namespace StatusIcons {
QColor teal() { return rgb(0.24, 0.78, 0.66); }
QColor amber() { return rgb(0.98, 0.78, 0.20); }
QColor red() { return rgb(0.94, 0.29, 0.24); }

QColor labelColor(const QPalette& palette, qreal alpha) {
    QColor c = palette.color(QPalette::WindowText);
    c.setAlphaF(float(alpha));
    return c;
}

QColor cardColor(const QPalette& palette) {
    return colour(Contrast::over(components(palette.color(QPalette::WindowText)), kCardAlpha,
                                 components(palette.color(QPalette::Window))));
}

double contrast(const QColor& top, const QColor& bottom) {
    return Contrast::ratio(Contrast::over(components(top), top.alphaF(), components(bottom)), components(bottom));
}

QColor textColor(const QPalette& palette, qreal alpha) {
    const QColor card = cardColor(palette);
    qreal a = alpha;
    while (a < 1 && contrast(labelColor(palette, a), card) < kWantedText)
        a = std::min<qreal>(1, a + 0.02);
    return labelColor(palette, a);
}

// The bright variants are the icon's own; the deep ones read on light cards.
QColor warningColor(const QPalette& palette) { return standingOut(palette, {amber(), rgb(0.55, 0.33, 0.0)}); }
QColor criticalColor(const QPalette& palette) {
    return standingOut(palette, {rgb(1.0, 0.45, 0.40), rgb(0.72, 0.12, 0.09)});
}

Level level(double percent) { return UsageSummary::level(percent); }

QColor usageColor(double percent, const QPalette& palette, const QColor& normal) {
    switch (level(percent)) {
    case Level::critical: return criticalColor(palette);
    case Level::warning: return warningColor(palette);
    case Level::normal: break;
    }
    return normal;
}

QIcon icon(std::optional<QColor> badge) { return QIcon(new TokenIconEngine(badge)); }

const QIcon& plain() {
    static const QIcon i = icon(std::nullopt);
    return i;
}
const QIcon& warning() {
    static const QIcon i = icon(amber());
    return i;
}
const QIcon& critical() {
    static const QIcon i = icon(red());
    return i;
}

const QIcon& forPercent(double percent) {
    switch (level(percent)) {
    case Level::critical: return critical();
    case Level::warning: return warning();
    case Level::normal: break;
    }
    return plain();
}

void drawToken(QPainter* painter, const QRectF& rect, const QColor& color, std::optional<QColor> badge) {
    if (!painter || !painter->isActive() || rect.isEmpty())
        return;
    const qreal u = std::min(rect.width(), rect.height()) / 18.0;

    // The transparency layer: a private image at device resolution, composited once at the end.
    const qreal scale = deviceScale(*painter);
    const QSize px(std::max(1, int(std::ceil(rect.width() * scale))),
                   std::max(1, int(std::ceil(rect.height() * scale))));
    QImage layer(px, QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    {
        QPainter lp(&layer);
        lp.setRenderHint(QPainter::Antialiasing);
        lp.scale(qreal(px.width()) / rect.width(), qreal(px.height()) / rect.height());
        const QPointF c(rect.width() / 2, rect.height() / 2);

        lp.setPen(Qt::NoPen);
        lp.setBrush(color);
        lp.drawEllipse(c, 6.5 * u, 6.5 * u);

        lp.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        lp.setBrush(Qt::NoBrush);
        lp.setPen(QPen(Qt::black, 1.3 * u));
        lp.drawEllipse(c, 3.6 * u, 3.6 * u);
        lp.setPen(Qt::NoPen);
        lp.setBrush(Qt::black);
        lp.drawEllipse(c, 1.1 * u, 1.1 * u);

        // Badge centre measured from the bottom-left corner, y pointing up.
        const QPointF b(13.6 * u, rect.height() - 13.6 * u);
        if (badge) {
            lp.drawEllipse(b, 3.3 * u, 3.3 * u);
            lp.setCompositionMode(QPainter::CompositionMode_SourceOver);
            lp.setBrush(*badge);
            lp.drawEllipse(b, 2.5 * u, 2.5 * u);
        }
    }
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(rect, layer);
    painter->restore();
}
} // namespace StatusIcons
