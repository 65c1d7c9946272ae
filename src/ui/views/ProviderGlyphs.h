#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <QImage>
#include <QStringList>

#include "providers/ProviderRegistry.h"

// The small picture at the head of each provider card: a grey copy of the provider's own
// application icon when that application is installed, else a drawn monochrome symbol.
namespace ProviderGlyphs {
struct Glyph {
    QImage image;            // 24 x 24 logical pixels (high-resolution, device pixel ratio set)
    bool isTemplate = false; // a black mask that the card tints with the theme's label colour
};

// The glyph of a provider identifier (its registry entry's launcher icon, else its drawn glyph);
// an empty image for an unknown one. Drawn on first use and kept until release(); which
// application's icon it shows is looked up once per process. Interface thread only.
Glyph forProvider(const std::string& providerID);
// Lets the glyphs go (each is a 96-pixel image) while no popover shows them.
void release();

// The first installed application among `names`, its icon desaturated; nothing when none is
// found or none converts. Installed applications are the ones launchers list: desktop entries
// whose untranslated Name is the name, in the folders of applicationDirs(), in that order.
std::optional<QImage> monochromeAppIcon(const QStringList& names);
// The same with the icon value of the application's entry (a path or a theme name).
struct AppIcon {
    std::string icon;
    QImage image;
};
std::optional<AppIcon> installedAppIcon(const QStringList& names);
// Where desktop entries live: $XDG_DATA_HOME/applications (else ~/.local/share/applications),
// then "applications" in each folder of $XDG_DATA_DIRS (else /usr/local/share and /usr/share).
std::vector<std::filesystem::path> applicationDirs();

// The drawn fallback of a registry entry, in a roundel; drawnFor() is that of an identifier (an
// empty image for an unknown one).
Glyph drawn(const ProviderEntry::DrawnGlyph& shape);
Glyph drawnFor(const std::string& providerID);
} // namespace ProviderGlyphs
