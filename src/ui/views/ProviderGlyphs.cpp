#include "ui/views/ProviderGlyphs.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <set>

#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFontMetricsF>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>

#include "core/DesktopEntry.h"
#include "core/Environment.h"
#include "providers/ProviderRegistry.h"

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

// What a launcher shows for an installed application: its desktop entry's untranslated name and
// its icon. Only entries that launchers list count (applications, neither hidden nor NoDisplay).
struct LauncherEntry {
    std::string name;
    std::string icon;
};

std::optional<LauncherEntry> readDesktopEntry(const std::filesystem::path& file) {
    const auto keys = DesktopEntry::mainGroup(file);
    if (!keys)
        return std::nullopt;
    const auto value = [&](const char* key) {
        const auto found = keys->find(key);
        return found == keys->end() ? std::string() : found->second;
    };
    if (value("Hidden") == "true" || value("NoDisplay") == "true" || value("Type") != "Application")
        return std::nullopt;
    LauncherEntry e{value("Name"), value("Icon")};
    if (e.name.empty() || e.icon.empty())
        return std::nullopt;
    return e;
}

// An Icon value is a file path or a name in the icon theme.
QIcon iconFor(const std::string& icon) {
    const QString value = QString::fromStdString(icon);
    if (QDir::isAbsolutePath(value))
        return QFileInfo::exists(value) ? QIcon(value) : QIcon();
    return QIcon::fromTheme(value);
}

} // namespace

namespace ProviderGlyphs {
std::vector<std::filesystem::path> applicationDirs() {
    namespace fs = std::filesystem;
    std::vector<fs::path> out;
    // The base-directory rules: relative entries are invalid and skipped, empty variables take
    // their defaults.
    const auto dataHome = Environment::nonEmpty("XDG_DATA_HOME");
    out.push_back(
        (dataHome && fs::path(*dataHome).is_absolute() ? fs::path(*dataHome) : Environment::home() / ".local/share") /
        "applications");
    const std::string dataDirs = Environment::nonEmpty("XDG_DATA_DIRS").value_or("/usr/local/share:/usr/share");
    size_t start = 0;
    while (start <= dataDirs.size()) {
        const size_t end = std::min(dataDirs.find(':', start), dataDirs.size());
        const fs::path dir = dataDirs.substr(start, end - start);
        if (dir.is_absolute())
            out.push_back(dir / "applications");
        start = end + 1;
    }
    return out;
}

std::optional<QImage> monochromeAppIcon(const QStringList& names) {
    auto found = installedAppIcon(names);
    return found ? std::optional(std::move(found->image)) : std::nullopt;
}

std::optional<AppIcon> installedAppIcon(const QStringList& names) {
    namespace fs = std::filesystem;
    // The entries of each folder in name order, read once for all names. An entry hides those
    // of the same file name in later folders, also when it is hidden itself: that is how a user
    // takes a system application off the list.
    std::vector<std::vector<LauncherEntry>> dirs;
    std::set<fs::path> seen;
    for (const fs::path& dir : applicationDirs()) {
        std::vector<fs::path> files;
        std::error_code ec;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
            if (it->path().extension() == ".desktop" && it->is_regular_file(ec))
                files.push_back(it->path());
        std::sort(files.begin(), files.end());
        std::vector<LauncherEntry> entries;
        for (const fs::path& f : files) {
            if (!seen.insert(f.filename()).second)
                continue;
            if (auto e = readDesktopEntry(f))
                entries.push_back(*e);
        }
        dirs.push_back(std::move(entries));
    }
    for (const QString& name : names) {
        const std::string wanted = name.toStdString();
        for (const auto& entries : dirs)
            for (const LauncherEntry& e : entries) {
                if (e.name != wanted)
                    continue;
                if (auto img = desaturate(iconFor(e.icon)))
                    return AppIcon{e.icon, std::move(*img)};
            }
    }
    return std::nullopt;
}

Glyph drawn(const ProviderEntry::DrawnGlyph& shape) {
    return {drawGlyph([&shape](QPainter& p, qreal w, qreal h, qreal u) {
                if (!shape.letter.empty()) {
                    QFont f;
                    f.setPixelSize(std::max(1, int(std::lround(11 * u))));
                    f.setWeight(QFont::DemiBold);
                    p.setFont(f);
                    p.setPen(Qt::black);
                    const QFontMetricsF fm(f);
                    const QString text = QString::fromStdString(shape.letter);
                    const qreal tw = fm.horizontalAdvance(text), th = fm.height();
                    const QRectF box((w - tw) / 2, (h - th) / 2, tw, th);
                    p.drawText(box, Qt::AlignCenter, text);
                }
                // Coordinates given with y up, turned for the painter's y-down space.
                auto pt = [&](qreal x, qreal y) { return QPointF(x * u, h - y * u); };
                p.setPen(QPen(Qt::black, 1.6 * u, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                for (const auto& stroke : shape.strokes) {
                    if (stroke.empty())
                        continue;
                    QPainterPath path;
                    path.moveTo(pt(stroke.front().first, stroke.front().second));
                    for (size_t i = 1; i < stroke.size(); ++i)
                        path.lineTo(pt(stroke[i].first, stroke[i].second));
                    p.drawPath(path);
                }
            }),
            true};
}

Glyph drawnFor(const std::string& providerID) {
    const ProviderEntry* entry = ProviderRegistry::find(providerID);
    return entry ? drawn(entry->drawnGlyph) : Glyph{};
}

namespace {
// A provider's glyph on the interface thread: which installed application's icon it shows, found
// once per process (it reads every launcher entry), and the image, kept while a popover may show it.
struct Cached {
    bool looked = false;
    std::optional<std::string> appIcon; // the icon value of the application found; none: drawn
    std::optional<Glyph> glyph;
};

// Per provider identifier.
std::map<std::string, Cached>& cachedGlyphs() {
    static std::map<std::string, Cached> glyphs;
    return glyphs;
}

const Glyph& glyphOf(Cached& c, const QStringList& names, const ProviderEntry::DrawnGlyph& fallback) {
    if (c.glyph)
        return *c.glyph;
    if (!c.looked) {
        c.looked = true;
        if (auto found = installedAppIcon(names)) {
            c.appIcon = found->icon;
            return *(c.glyph = Glyph{std::move(found->image), false});
        }
    } else if (c.appIcon) {
        if (auto img = desaturate(iconFor(*c.appIcon)))
            return *(c.glyph = Glyph{std::move(*img), false});
    }
    return *(c.glyph = drawn(fallback));
}
} // namespace

void release() {
    for (auto& [id, c] : cachedGlyphs())
        c.glyph.reset();
}

Glyph forProvider(const std::string& providerID) {
    const ProviderEntry* entry = ProviderRegistry::find(providerID);
    if (!entry)
        return {};
    QStringList names;
    for (const auto& name : entry->launcherNames)
        names << QString::fromStdString(name);
    return glyphOf(cachedGlyphs()[providerID], names, entry->drawnGlyph);
}
} // namespace ProviderGlyphs
