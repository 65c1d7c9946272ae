#include <gtest/gtest.h>

#include <QPainter>
#include <QPalette>

#include "WidgetTestSupport.h"
#include "ui/views/StatusIcons.h"
#include "ui/views/UsageBarView.h"

namespace {
class UsageBarViewTest : public ::testing::Test {
protected:
    void SetUp() override { ensureQtApp(); }
};

QColor over(const QColor& top, const QColor& bottom) {
    const double a = top.alphaF();
    auto mix = [&](int t, int b) { return int(t * a + b * (1 - a) + 0.5); };
    return QColor(mix(top.red(), bottom.red()), mix(top.green(), bottom.green()), mix(top.blue(), bottom.blue()));
}
} // namespace

// The fill covers percent of the width in the threshold colour; the rest is the faint track.
// Rendered over a light and a dark theme, the normal colour follows the theme's text colour.
TEST_F(UsageBarViewTest, FillWidthAndColourFollowPercentAndTheme) {
    struct Theme {
        const char* name;
        QColor window, text;
    };
    const Theme themes[] = {{"light", QColor(236, 236, 236), QColor(0, 0, 0)},
                            {"dark", QColor(30, 30, 32), QColor(255, 255, 255)}};
    struct Case {
        double percent;
        int lastFilledX;                   // -1: no fill at all
        QColor (*accent)(const QPalette&); // null: the theme's label colour at 0.85
    };
    const Case cases[] = {
        {50, 99, nullptr},
        {89.6, 178, nullptr},
        {90, 179, &StatusIcons::warningColor},
        {99.9, 198, &StatusIcons::warningColor},
        {100, 199, &StatusIcons::criticalColor},
        {0, -1, nullptr},
        {0.2, -1, nullptr}, // 0.4 pixels wide: hidden
    };
    for (const Theme& theme : themes) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(theme.name) + " " + std::to_string(c.percent));
            UsageBarView bar;
            QPalette pal;
            pal.setColor(QPalette::Window, theme.window);
            pal.setColor(QPalette::WindowText, theme.text);
            bar.setPalette(pal);
            bar.resize(200, 6);
            bar.setPercent(c.percent);
            QImage img(200, 6, QImage::Format_ARGB32);
            img.fill(theme.window);
            {
                QPainter p(&img);
                bar.render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
            }
            QColor text = theme.text;
            text.setAlphaF(0.12f);
            const QColor track = over(text, theme.window);
            text.setAlphaF(0.85f);
            // The fill lies on the track.
            const QColor fill = c.accent ? c.accent(pal) : over(text, track);
            // Middle row, away from the rounded ends.
            if (c.lastFilledX >= 0) {
                EXPECT_TRUE(near(img.pixelColor(4, 3), fill, 3));
                EXPECT_TRUE(near(img.pixelColor(c.lastFilledX - 3, 3), fill, 3));
            }
            if (c.lastFilledX < 196) {
                EXPECT_TRUE(near(img.pixelColor(std::max(4, c.lastFilledX + 4), 3), track, 3));
            }
        }
    }
}
