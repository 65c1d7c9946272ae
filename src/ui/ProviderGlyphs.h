#pragma once
#include <optional>
#include <string>

#include <QImage>
#include <QStringList>

// The small picture at the head of each provider card: a grey copy of the provider's own
// application icon when that application is installed, else a drawn monochrome symbol.
namespace ProviderGlyphs {
struct Glyph {
    QImage image;            // 24 x 24 logical pixels (high-resolution, device pixel ratio set)
    bool isTemplate = false; // a black mask that the card tints with the theme's label colour
};

// Computed once per process on first use.
const Glyph& codex();
const Glyph& claude();
// The glyph of a provider identifier; an empty image for an unknown one.
Glyph forProvider(const std::string& providerID);

// The first installed application among `names` ("/Applications", "~/Applications",
// "/System/Applications"), its icon desaturated; nothing when none is found or none converts.
std::optional<QImage> monochromeAppIcon(const QStringList& names);

// The drawn fallbacks: a prompt sign and a "C", each in a roundel.
Glyph drawnCodex();
Glyph drawnClaude();
} // namespace ProviderGlyphs
