#include "ui/tray/PopoverAnchor.h"

#include <algorithm>

namespace {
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
