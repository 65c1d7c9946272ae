#include "ui/ProviderGlyphs.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include <QDir>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFont>
#include <QFontMetricsF>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>

namespace {
constexpr int kPoints = 24;
constexpr int kDrawnPixels = 96; // four device pixels per point keeps the drawn glyphs sharp
constexpr int kIconPixels = 128;

QImage drawGlyph(const std::function<void(QPainter&, qreal w, qreal h, qreal u)>& body) {
    QImage img(kDrawnPixels, kDrawnPixels, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    {
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        const qreal s = qreal(kDrawnPixels) / kPoints;
        p.scale(s, s);
        const qreal w = kPoints, h = kPoints, u = w / 24.0;
        // Roundel: the circle inscribed in the rectangle inset by one unit.
        p.setPen(QPen(Qt::black, 1.5 * u));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(u, u, w - 2 * u, h - 2 * u));
        body(p, w, h, u);
    }
    img.setDevicePixelRatio(qreal(kDrawnPixels) / kPoints);
    return img;
}

// Grey copy of an icon: luminance only, with a slight contrast lift.
std::optional<QImage> desaturate(const QIcon& icon) {
    if (icon.isNull())
        return std::nullopt;
    QImage img(kIconPixels, kIconPixels, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    {
        QPainter p(&img);
        icon.paint(&p, img.rect());
    }
    bool anyVisible = false;
    for (int y = 0; y < img.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            const QRgb c = line[x];
            if (qAlpha(c) > 0)
                anyVisible = true;
            double l = (0.2125 * qRed(c) + 0.7154 * qGreen(c) + 0.0721 * qBlue(c)) / 255.0;
            l = std::clamp((l - 0.5) * 1.05 + 0.5, 0.0, 1.0);
            const int g = int(std::lround(l * 255));
            line[x] = qRgba(g, g, g, qAlpha(c));
        }
    }
    if (!anyVisible)
        return std::nullopt;
    img.setDevicePixelRatio(qreal(kIconPixels) / kPoints);
    return img;
}

ProviderGlyphs::Glyph found(const QStringList& names, ProviderGlyphs::Glyph (*fallback)()) {
    if (auto img = ProviderGlyphs::monochromeAppIcon(names))
        return {*img, false};
    return fallback();
}
} // namespace

namespace ProviderGlyphs {
std::optional<QImage> monochromeAppIcon(const QStringList& names) {
    const QStringList dirs = {QStringLiteral("/Applications"), QDir::homePath() + QStringLiteral("/Applications"),
                              QStringLiteral("/System/Applications")};
    QFileIconProvider provider;
    for (const QString& name : names) {
        for (const QString& dir : dirs) {
            const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".app");
            const QFileInfo info(path);
            if (!info.exists())
                continue;
            if (auto img = desaturate(provider.icon(info)))
                return img;
        }
    }
    return std::nullopt;
}

Glyph drawnCodex() {
    return {drawGlyph([](QPainter& p, qreal, qreal h, qreal u) {
                // Coordinates given with y up, turned for the painter's y-down space.
                auto pt = [&](qreal x, qreal y) { return QPointF(x * u, h - y * u); };
                QPen pen(Qt::black, 1.6 * u, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
                p.setPen(pen);
                QPainterPath prompt;
                prompt.moveTo(pt(8, 15));
                prompt.lineTo(pt(11.5, 12));
                prompt.lineTo(pt(8, 9));
                p.drawPath(prompt);
                p.drawLine(pt(13.5, 9), pt(16.5, 9));
            }),
            true};
}

Glyph drawnClaude() {
    return {drawGlyph([](QPainter& p, qreal w, qreal h, qreal u) {
                QFont f;
                f.setPixelSize(std::max(1, int(std::lround(11 * u))));
                f.setWeight(QFont::DemiBold);
                p.setFont(f);
                p.setPen(Qt::black);
                const QFontMetricsF fm(f);
                const QString text = QStringLiteral("C");
                const qreal tw = fm.horizontalAdvance(text), th = fm.height();
                const QRectF box((w - tw) / 2, (h - th) / 2, tw, th);
                p.drawText(box, Qt::AlignCenter, text);
            }),
            true};
}

const Glyph& codex() {
    static const Glyph g =
        found({QStringLiteral("ChatGPT"), QStringLiteral("OpenAI ChatGPT"), QStringLiteral("Codex")}, &drawnCodex);
    return g;
}

const Glyph& claude() {
    static const Glyph g = found({QStringLiteral("Claude")}, &drawnClaude);
    return g;
}

Glyph forProvider(const std::string& providerID) {
    if (providerID == "codex")
        return codex();
    if (providerID == "claude")
        return claude();
    return {};
}
} // namespace ProviderGlyphs
