#pragma once
#include <optional>

#include <QPoint>
#include <QRect>

// Where the popover opens: the screen rectangle it is placed next to (below it, or above it when
// the tray is at the bottom of the screen). The best source wins:
//   1. the point that a StatusNotifierItem host passes with Activate (next to its icon);
//   2. the icon's own rectangle, which an XEmbed tray knows;
//   3. the pointer, when it can be trusted (see DisplayPlatform::pointerIsReliable);
//   4. the corner of the screen nearest its tray area (the widest band that panels reserve;
//      the right-hand end of a horizontal panel, where trays sit, or the bottom of a vertical one).
namespace PopoverAnchor {

struct Sources {
    std::optional<QPoint> hostPoint;
    QRect iconRect; // invalid or empty when unknown
    std::optional<QPoint> pointer;
    QRect screen;    // the screen's whole geometry
    QRect available; // the part that panels leave free
};

QRect resolve(const Sources& sources);

} // namespace PopoverAnchor
