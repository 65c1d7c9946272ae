#include <gtest/gtest.h>

#include <QImage>

#include "WidgetTestSupport.h"
#include "support/TempHome.h"
#include "ui/ProviderGlyphs.h"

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
    EXPECT_FALSE(ProviderGlyphs::monochromeAppIcon({"ChatGPT", "OpenAI ChatGPT", "Codex"}).has_value());
    const ProviderGlyphs::Glyph codex = ProviderGlyphs::drawnCodex();
    const ProviderGlyphs::Glyph claude = ProviderGlyphs::drawnClaude();
    for (const auto* g : {&codex, &claude}) {
        EXPECT_TRUE(g->isTemplate);
        EXPECT_EQ(g->image.deviceIndependentSize().toSize(), QSize(24, 24));
        EXPECT_GE(g->image.width(), 48);
        // The roundel passes through the top middle; the very centre differs per symbol.
        const double s = g->image.width() / 24.0;
        EXPECT_GT(qAlpha(g->image.pixel(int(12 * s), int(1.0 * s))), 128);
    }
    EXPECT_NE(codex.image, claude.image);
    // The prompt's bar sits below the centre on the right; the "C" leaves that spot empty.
    const double s = codex.image.width() / 24.0;
    EXPECT_GT(qAlpha(codex.image.pixel(int(15 * s), int(15 * s))), 128);
    EXPECT_GT(opaquePixels(claude.image), opaquePixels(codex.image) / 3);
    EXPECT_TRUE(ProviderGlyphs::forProvider("gemini").image.isNull());
}

// An installed application under the user's Applications folder gives a grey copy of its icon.
TEST_F(ProviderGlyphsTest, InstalledApplicationGivesGreyIcon) {
    TempHome home;
    home.write("Applications/Claude.app/Contents/Info.plist", "<plist/>");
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
