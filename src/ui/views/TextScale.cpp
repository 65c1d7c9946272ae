#include "ui/views/TextScale.h"

#include <algorithm>

#include <QApplication>
#include <QFontInfo>

namespace TextScale {
qreal factor() {
    constexpr qreal designPixels = 13;
    return std::max<qreal>(1, QFontInfo(QApplication::font()).pixelSize() / designPixels);
}

QFont font(int pixels, QFont::Weight weight) {
    QFont f;
    f.setPixelSize(std::max(1, qRound(pixels * factor())));
    f.setWeight(weight);
    return f;
}

int length(int designLength) { return qRound(designLength * factor()); }
} // namespace TextScale
