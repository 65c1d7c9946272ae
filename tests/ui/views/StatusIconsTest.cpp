#include <cmath>
#include <limits>
#include <optional>

#include <gtest/gtest.h>

#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPixmap>

#include "WidgetTestSupport.h"
#include "ui/views/StatusIcons.h"

namespace {
class StatusIconsTest : public ::testing::Test {
protected:
    void SetUp() override { ensureQtApp(); }
};

// Sample points in token units (18 across), measured from the top-left corner.
struct Probe {
    double x, y;
};
constexpr Probe kCentreDot{9, 9};
constexpr Probe kRing{12.6, 9};           // on the knocked-out ring, radius 3.6
constexpr Probe kOuterBody{3.6, 9};       // between ring and rim, radius 5.4
constexpr Probe kInnerBody{7.0, 9};       // between dot and ring, radius 2
constexpr Probe kOutside{0.5, 17.5};      // beyond the body
constexpr Probe kBadgeCentre{13.6, 4.4};  // upper right
constexpr Probe kBadgeGap{10.875, 3.875}; // inside the body, in the gap around the badge

QColor at(const QImage& img, Probe p, double u) { return img.pixelColor(int(p.x * u), int(p.y * u)); }
} // namespace

TEST_F(StatusIconsTest, ThresholdsPickColourAndIcon) {
    struct Case {
        double percent;
        StatusIcons::Level level;
        const QIcon* icon;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {0, StatusIcons::Level::normal, &StatusIcons::plain()},
        {89.99, StatusIcons::Level::normal, &StatusIcons::plain()},
        {90, StatusIcons::Level::warning, &StatusIcons::warning()},
        {99.9, StatusIcons::Level::warning, &StatusIcons::warning()},
        {100, StatusIcons::Level::critical, &StatusIcons::critical()},
        {250, StatusIcons::Level::critical, &StatusIcons::critical()},
        {nan, StatusIcons::Level::normal, &StatusIcons::plain()},
    };
    const QColor normal(1, 2, 3);
    const QPalette palette;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.percent);
        EXPECT_EQ(StatusIcons::level(c.percent), c.level);
        EXPECT_EQ(&StatusIcons::forPercent(c.percent), c.icon);
        const QColor expected = c.level == StatusIcons::Level::critical  ? StatusIcons::criticalColor(palette)
                                : c.level == StatusIcons::Level::warning ? StatusIcons::warningColor(palette)
                                                                         : normal;
        EXPECT_EQ(StatusIcons::usageColor(c.percent, palette, normal), expected);
    }
    EXPECT_TRUE(near(StatusIcons::teal(), QColor::fromRgbF(0.24f, 0.78f, 0.66f), 1));
    EXPECT_TRUE(near(StatusIcons::amber(), QColor::fromRgbF(0.98f, 0.78f, 0.20f), 1));
    EXPECT_TRUE(near(StatusIcons::red(), QColor::fromRgbF(0.94f, 0.29f, 0.24f), 1));
}

// Each icon, asked for at several sizes, is drawn at that size: solid teal body, transparent
// ring and centre, and the badge with its transparent gap in the upper right.
TEST_F(StatusIconsTest, TrayIconsAreDrawnSharpAtEverySize) {
    struct Case {
        const char* name;
        const QIcon* icon;
        std::optional<QColor> badge;
    };
    const Case cases[] = {
        {"plain", &StatusIcons::plain(), std::nullopt},
        {"warning", &StatusIcons::warning(), StatusIcons::amber()},
        {"critical", &StatusIcons::critical(), StatusIcons::red()},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(c.icon->isMask()) << c.name; // keeps its colours on any panel
        for (int size : {72, 144}) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(size));
            const QImage img = c.icon->pixmap(QSize(size, size)).toImage().convertToFormat(QImage::Format_ARGB32);
            ASSERT_EQ(img.size(), QSize(size, size));
            const double u = size / 18.0;
            EXPECT_TRUE(near(at(img, kOuterBody, u), StatusIcons::teal(), 2));
            EXPECT_TRUE(near(at(img, kInnerBody, u), StatusIcons::teal(), 2));
            EXPECT_LT(at(img, kRing, u).alpha(), 30);
            EXPECT_LT(at(img, kCentreDot, u).alpha(), 30);
            EXPECT_LT(at(img, kOutside, u).alpha(), 30);
            if (c.badge) {
                EXPECT_TRUE(near(at(img, kBadgeCentre, u), *c.badge, 2));
                EXPECT_LT(at(img, kBadgeGap, u).alpha(), 30);
            } else {
                EXPECT_TRUE(near(at(img, kBadgeGap, u), StatusIcons::teal(), 2));
            }
        }
    }
}

// The knock-outs cut through the token only: what was painted before shows through the ring.
TEST_F(StatusIconsTest, KnockOutsKeepTheBackground) {
    QImage img(72, 72, QImage::Format_ARGB32_Premultiplied);
    img.fill(QColor(20, 40, 200));
    {
        QPainter p(&img);
        StatusIcons::drawToken(&p, QRectF(0, 0, 72, 72), StatusIcons::teal(), StatusIcons::red());
    }
    const QImage out = img.convertToFormat(QImage::Format_ARGB32);
    const double u = 4;
    EXPECT_TRUE(near(at(out, kRing, u), QColor(20, 40, 200), 4));
    EXPECT_TRUE(near(at(out, kBadgeGap, u), QColor(20, 40, 200), 4));
    EXPECT_TRUE(near(at(out, kOuterBody, u), StatusIcons::teal(), 2));
    EXPECT_TRUE(near(at(out, kBadgeCentre, u), StatusIcons::red(), 2));

    // A rectangle away from the origin and not square: the unit follows the shorter side and the
    // badge stays in the upper right of the rectangle.
    QImage wide(200, 100, QImage::Format_ARGB32_Premultiplied);
    wide.fill(Qt::transparent);
    {
        QPainter p(&wide);
        StatusIcons::drawToken(&p, QRectF(60, 10, 90, 72), StatusIcons::teal(), StatusIcons::amber());
    }
    const QImage w = wide.convertToFormat(QImage::Format_ARGB32);
    // Centre (105, 46); body radius 26; badge centre 13.6u right of the left edge, 13.6u above the bottom.
    EXPECT_TRUE(near(w.pixelColor(105 - 21, 46), StatusIcons::teal(), 2));
    EXPECT_LT(w.pixelColor(105, 46).alpha(), 30);
    EXPECT_TRUE(near(w.pixelColor(int(60 + 13.6 * 4), int(82 - 13.6 * 4)), StatusIcons::amber(), 2));
}
