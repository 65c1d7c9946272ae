#pragma once
#include <QFont>

// Text that grows with a large desktop font: the panel was drawn for a 13-pixel desktop font, and
// above that its text, widths and heights grow in proportion, rather than leaving its text small.
namespace TextScale {
// How much larger than its design the text is drawn: 1 up to a 13-pixel desktop font, in
// proportion above it.
qreal factor();
// A font of `pixels` at the design size, grown by factor().
QFont font(int pixels, QFont::Weight weight = QFont::Normal);
// A length of the design, grown by factor().
int length(int designLength);
} // namespace TextScale
