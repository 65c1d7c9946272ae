#pragma once
#include <optional>

#include <QPoint>
#include <QRect>
#include <QSize>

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

// Which side of the tray icon the panel opens on.
enum class Side { below, above };
struct Placement {
    QRect geometry;
    Side side = Side::below;
};
// Where the panel goes for content of size `wanted`, next to `anchor` (the tray icon's screen
// rectangle; an empty one stands for a point) and inside `available` (the available area of
// the anchor's screen). Below the anchor when the content fits there, else above it when it
// fits there, else on the side with more room; `keep` fixes the side instead, so that an open
// panel keeps the edge next to the icon where it is. Centred on the anchor horizontally,
// never outside `available` and never taller than the room on its side (the rest scrolls).
Placement place(const QRect& anchor, const QRect& available, const QSize& wanted,
                std::optional<Side> keep = std::nullopt);

} // namespace PopoverAnchor
