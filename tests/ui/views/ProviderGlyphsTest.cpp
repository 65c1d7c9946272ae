#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <QColor>
#include <QImage>

#include "WidgetTestSupport.h"
#include "support/TempHome.h"
#include "ui/views/ProviderGlyphs.h"

namespace {
class ProviderGlyphsTest : public ::testing::Test {
protected:
    void SetUp() override { ensureQtApp(); }
};

int opaquePixels(const QImage& img) {
    int n = 0;
    const QImage a = img.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            n += qAlpha(a.pixel(x, y)) > 128;
    return n;
}
} // namespace

// Without installed applications the drawn symbols are used: 24-point masks, high resolution,
// each with its own marks inside the roundel.
TEST_F(ProviderGlyphsTest, DrawnFallbacksAreSharpTemplateMasks) {
    TempHome home;
    home.setEnv("XDG_DATA_DIRS", (home.path() / "system share").string());
    EXPECT_FALSE(ProviderGlyphs::monochromeAppIcon({"ChatGPT", "OpenAI ChatGPT", "Codex"}).has_value());
    const ProviderGlyphs::Glyph codex = ProviderGlyphs::drawnFor("codex");
    const ProviderGlyphs::Glyph claude = ProviderGlyphs::drawnFor("claude");
    const ProviderGlyphs::Glyph gemini = ProviderGlyphs::drawnFor("gemini");
    for (const auto* g : {&codex, &claude, &gemini}) {
        EXPECT_TRUE(g->isTemplate);
        EXPECT_EQ(g->image.deviceIndependentSize().toSize(), QSize(24, 24));
        EXPECT_GE(g->image.width(), 48);
        // The roundel passes through the top middle; the very centre differs per symbol.
        const double s = g->image.width() / 24.0;
        EXPECT_GT(qAlpha(g->image.pixel(int(12 * s), int(1.0 * s))), 128);
    }
    EXPECT_NE(codex.image, claude.image);
    EXPECT_NE(gemini.image, codex.image);
    EXPECT_NE(gemini.image, claude.image);
    // The spark is an outline: its top point is drawn, its very centre is not.
    const double g = gemini.image.width() / 24.0;
    EXPECT_GT(qAlpha(gemini.image.pixel(int(12 * g), int(5.5 * g))), 128);
    EXPECT_LT(qAlpha(gemini.image.pixel(int(12 * g), int(12 * g))), 128);
    // The prompt's bar sits below the centre on the right; the "C" leaves that spot empty.
    const double s = codex.image.width() / 24.0;
    EXPECT_GT(qAlpha(codex.image.pixel(int(15 * s), int(15 * s))), 128);
    EXPECT_GT(opaquePixels(claude.image), opaquePixels(codex.image) / 3);
    EXPECT_TRUE(ProviderGlyphs::forProvider("unknown").image.isNull());
}

namespace {
// Desktop entries: the applications that launchers list, with an icon file of the given colour.
struct Installed {
    TempHome home;
    std::filesystem::path system = home.path() / "system share";
    Installed() {
        // The machine's own applications stay out of the test.
        home.setEnv("XDG_DATA_DIRS", system.string());
    }
    std::string icon(const std::string& name, QColor colour) {
        QImage img(64, 64, QImage::Format_ARGB32);
        img.fill(Qt::transparent);
        for (int y = 8; y < 56; ++y)
            for (int x = 8; x < 56; ++x)
                img.setPixelColor(x, y, colour);
        const std::filesystem::path file = home.path() / "icons" / (name + ".png");
        std::filesystem::create_directories(file.parent_path());
        EXPECT_TRUE(img.save(QString::fromStdString(file.string())));
        return file.string();
    }
    void entry(const std::filesystem::path& dir, const std::string& file, const std::string& body) {
        std::filesystem::create_directories(dir);
        std::ofstream(dir / file) << body;
    }
    std::filesystem::path user() const { return home.path() / ".local/share/applications"; }
};

// The grey level of an icon's middle, or -1 when it is not grey there.
int greyAtCentre(const QImage& icon) {
    const QImage img = icon.convertToFormat(QImage::Format_ARGB32);
    const QRgb c = img.pixel(img.width() / 2, img.height() / 2);
    return qAlpha(c) == 255 && qRed(c) == qGreen(c) && qGreen(c) == qBlue(c) ? qRed(c) : -1;
}
} // namespace

// An installed application gives a grey copy of its icon, every visible pixel grey.
TEST_F(ProviderGlyphsTest, InstalledApplicationGivesGreyIcon) {
    Installed apps;
    apps.entry(apps.user(), "claude-desktop.desktop",
               "[Desktop Entry]\nType=Application\nName=Claude\nExec=claude-desktop\nIcon=" +
                   apps.icon("claude", QColor(217, 119, 87)) + "\n");
    const auto icon = ProviderGlyphs::monochromeAppIcon({"Claude"});
    ASSERT_TRUE(icon.has_value());
    EXPECT_EQ(icon->deviceIndependentSize().toSize(), QSize(24, 24));
    const QImage img = icon->convertToFormat(QImage::Format_ARGB32);
    int visible = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QRgb c = img.pixel(x, y);
            if (qAlpha(c) == 0)
                continue;
            ++visible;
            ASSERT_EQ(qRed(c), qGreen(c));
            ASSERT_EQ(qGreen(c), qBlue(c));
        }
    EXPECT_GT(visible, 0);
    EXPECT_FALSE(ProviderGlyphs::monochromeAppIcon({"ChatGPT"}).has_value());
}

// Only what a launcher lists counts, by its untranslated name; the user's entries come before the
// system's (an entry of the same file name hides the system's one), and a name earlier in the
// list before a later one.
TEST_F(ProviderGlyphsTest, WhichDesktopEntriesCount) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> entries; // "user/" or "system/" + file, the entry
        QStringList names;
        int grey; // -1: no icon
    };
    const auto app = [](const std::string& name, const std::string& icon, const std::string& extra = "") {
        return "[Desktop Entry]\nType=Application\nName=" + name + "\nIcon=" + icon + "\n" + extra;
    };
    Installed apps;
    const std::string black = apps.icon("black", Qt::black), white = apps.icon("white", Qt::white);
    const std::string missing = (apps.home.path() / "icons/none.png").string();
    const std::vector<Case> cases = {
        {"system entry", {{"system/a.desktop", app("ChatGPT", white)}}, {"ChatGPT"}, 255},
        {"user first",
         {{"system/a.desktop", app("ChatGPT", white)}, {"user/b.desktop", app("ChatGPT", black)}},
         {"ChatGPT"},
         0},
        {"names in order",
         {{"user/a.desktop", app("Codex", black)}, {"system/b.desktop", app("ChatGPT", white)}},
         {"ChatGPT", "Codex"},
         255},
        {"not an application",
         {{"user/a.desktop", "[Desktop Entry]\nType=Link\nName=ChatGPT\nIcon=" + white + "\n"}},
         {"ChatGPT"},
         -1},
        {"NoDisplay", {{"user/a.desktop", app("ChatGPT", white, "NoDisplay=true\n")}}, {"ChatGPT"}, -1},
        {"hidden", {{"user/a.desktop", app("ChatGPT", white, "Hidden=true\n")}}, {"ChatGPT"}, -1},
        {"translated name only", {{"user/a.desktop", app("Chat", white, "Name[pt_BR]=ChatGPT\n")}}, {"ChatGPT"}, -1},
        {"an action's name",
         {{"user/a.desktop", app("Browser", white, "[Desktop Action chat]\nName=ChatGPT\n")}},
         {"ChatGPT"},
         -1},
        {"not a desktop entry", {{"user/a.txt", app("ChatGPT", white)}}, {"ChatGPT"}, -1},
        {"other name", {{"user/a.desktop", app("ChatGPT Beta", white)}}, {"ChatGPT"}, -1},
        {"icon file missing, next one",
         {{"user/a.desktop", app("ChatGPT", missing)}, {"system/b.desktop", app("ChatGPT", black)}},
         {"ChatGPT"},
         0},
        {"hidden by the user",
         {{"system/a.desktop", app("ChatGPT", white)}, {"user/a.desktop", app("ChatGPT", white, "Hidden=true\n")}},
         {"ChatGPT"},
         -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(apps.user());
        std::filesystem::remove_all(apps.system);
        for (const auto& [where, body] : c.entries) {
            const bool user = where.rfind("user/", 0) == 0;
            apps.entry(user ? apps.user() : apps.system / "applications", where.substr(where.find('/') + 1), body);
        }
        const auto icon = ProviderGlyphs::monochromeAppIcon(c.names);
        EXPECT_EQ(icon ? greyAtCentre(*icon) : -1, c.grey);
    }
}

// The base-directory rules for where desktop entries live.
TEST_F(ProviderGlyphsTest, ApplicationFolders) {
    TempHome home;
    const std::string h = home.path().string();
    struct Case {
        std::optional<std::string> dataHome, dataDirs;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {std::nullopt,
         std::nullopt,
         {h + "/.local/share/applications", "/usr/local/share/applications", "/usr/share/applications"}},
        {"", "", {h + "/.local/share/applications", "/usr/local/share/applications", "/usr/share/applications"}},
        {"/d/home", "/a:relative::/b/", {"/d/home/applications", "/a/applications", "/b/applications"}},
        {"relative", "/a", {h + "/.local/share/applications", "/a/applications"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dataHome.value_or("(unset)") + " | " + c.dataDirs.value_or("(unset)"));
        home.setEnv("XDG_DATA_HOME", c.dataHome);
        home.setEnv("XDG_DATA_DIRS", c.dataDirs);
        std::vector<std::string> dirs;
        for (const auto& d : ProviderGlyphs::applicationDirs())
            dirs.push_back(d.lexically_normal().string());
        EXPECT_EQ(dirs, c.expected);
    }
}
