#include "ui/tray/PopoverAnchor.h"

#include <algorithm>

namespace {
// Between the icon and the panel.
constexpr int kAnchorGap = 4;

QRect pointRect(const QPoint& p) { return QRect(p, QSize(1, 1)); }

QRect trayCorner(const QRect& screen, QRect available) {
    if (!available.isValid() || !screen.contains(available))
        available = screen;
    const int top = available.top() - screen.top();
    const int bottom = screen.bottom() - available.bottom();
    const int left = available.left() - screen.left();
    const int right = screen.right() - available.right();
    const int widest = std::max({top, bottom, left, right});
    // The rectangles lie on the panel's edge of the free area, so that the popover opens into it.
    if (widest > 0 && widest == top)
        return pointRect({available.right(), available.top() - 1});
    if (widest > 0 && widest == bottom)
        return pointRect({available.right(), available.bottom() + 1});
    if (widest > 0 && widest == left)
        return pointRect({available.left(), available.bottom() + 1});
    if (widest > 0 && widest == right)
        return pointRect({available.right(), available.bottom() + 1});
    // No panel reserves space: trays are most often at the top right.
    return pointRect({available.right(), available.top() - 1});
}
} // namespace

QRect PopoverAnchor::resolve(const Sources& s) {
    if (s.hostPoint)
        return pointRect(*s.hostPoint);
    if (s.iconRect.isValid() && !s.iconRect.isEmpty())
        return s.iconRect;
    if (s.pointer)
        return pointRect(*s.pointer);
    return trayCorner(s.screen, s.available);
}

PopoverAnchor::Placement PopoverAnchor::place(const QRect& anchorRect, const QRect& available, const QSize& wanted,
                                              std::optional<Side> keep) {
    // A rectangle without a size (QRect(point, QSize())) stands for its corner point.
    const QRect anchor(anchorRect.topLeft(), anchorRect.size().expandedTo(QSize(0, 0)));
    const int availableEnd = available.top() + available.height();
    // The panel's top edge when below the anchor, its bottom edge (exclusive) when above it.
    const int top = std::clamp(anchor.top() + anchor.height() + kAnchorGap, available.top(), availableEnd);
    const int end = std::clamp(anchor.top() - kAnchorGap, available.top(), availableEnd);
    const int roomBelow = availableEnd - top;
    const int roomAbove = end - available.top();
    Side side = Side::below;
    if (keep)
        side = *keep;
    else if (wanted.height() <= roomBelow)
        side = Side::below;
    else if (wanted.height() <= roomAbove)
        side = Side::above;
    else
        side = roomBelow >= roomAbove ? Side::below : Side::above;

    const int height = std::min(wanted.height(), side == Side::below ? roomBelow : roomAbove);
    const int y = side == Side::below ? top : end - height;
    const int centre = anchor.left() + anchor.width() / 2;
    const int x = std::clamp(centre - wanted.width() / 2, available.left(),
                             std::max(available.left(), available.left() + available.width() - wanted.width()));
    return {QRect(x, y, wanted.width(), height), side};
}
