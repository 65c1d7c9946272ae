#pragma once
#include <optional>

#include <QColor>
#include <QIcon>
#include <QPalette>
#include <QRectF>

#include "core/UsageSummary.h"

class QPainter;

// The accent colours of the interface, the one usage threshold rule and the tray icons: a
// teal token, with an amber or red badge when a window is nearly or fully spent. The icons keep
// their own colours whatever the panel theme, and are drawn afresh at every requested size. The
// panel's colours follow its theme and keep text at 4.5:1 and graphics at 3:1 against the card.
namespace StatusIcons {
using Level = UsageSummary::Level;

QColor teal();
QColor amber();
QColor red();

// Opacities of the secondary and tertiary text tones, over the theme's label colour.
inline constexpr qreal kSecondaryAlpha = 0.7;
inline constexpr qreal kTertiaryAlpha = 0.58;
// The card's own opacity of the label colour over the window.
inline constexpr qreal kCardAlpha = 0.06;

// The palette's label (window text) colour at the given opacity; it follows light and dark themes.
QColor labelColor(const QPalette& palette, qreal alpha);
// The card's background, opaque: the label colour at kCardAlpha over the window colour.
QColor cardColor(const QPalette& palette);
// Text in the label colour at `alpha`, or at the least opacity that reads at 4.5:1 on a card
// where the theme's colours would leave less.
QColor textColor(const QPalette& palette, qreal alpha);
// The panel's warning and critical colours: of a bright and a deep variant, the one that stands
// out more on the card (the deep one on light themes), lifted towards the label colour where
// even that one would read below 4.5:1.
QColor warningColor(const QPalette& palette);
QColor criticalColor(const QPalette& palette);
// The WCAG contrast of `top`, painted at its own opacity, over the opaque `bottom`.
double contrast(const QColor& top, const QColor& bottom);

// UsageSummary::level: 100 or more is critical, 90 or more is warning, anything else normal.
Level level(double percent);

// The usage colour of a percentage on the panel: critical, warning, or `normal` below 90.
QColor usageColor(double percent, const QPalette& palette, const QColor& normal);

const QIcon& plain();
const QIcon& warning();
const QIcon& critical();
// The tray icon for the highest used percentage.
const QIcon& forPercent(double percent);

// A token icon with an optional badge, painted on demand at whatever size is asked for.
QIcon icon(std::optional<QColor> badge);

// Draws one token into `rect` of an active painter, through a layer of its own, so that the
// knock-outs make holes in the token only and never in what lies behind it. Does nothing when
// the painter is absent or not active. Only the filled token exists.
void drawToken(QPainter* painter, const QRectF& rect, const QColor& color, std::optional<QColor> badge);
} // namespace StatusIcons
