#include <gtest/gtest.h>

#include <climits>
#include <optional>

#include "platform/linux/DisplayPlatform.h"
#include "ui/tray/PopoverAnchor.h"
#include "ui/tray/TrayHost.h"

namespace {
using DisplayPlatform::Variables;

TEST(PopoverAnchorTest, TheBestKnownSourceOfTheIconsPlaceWins) {
    const QRect screen(0, 0, 1920, 1080);
    const QRect topPanel(0, 32, 1920, 1048);
    const QRect bottomPanel(0, 0, 1920, 1036);
    const QRect leftPanel(64, 0, 1856, 1080);
    const QRect rightPanel(0, 0, 1856, 1080);
    const QRect icon(1800, 4, 24, 24);
    const QPoint host(1700, 12);
    const QPoint pointer(300, 500);
    const auto dot = [](int x, int y) { return QRect(x, y, 1, 1); };

    struct Case {
        const char* what;
        PopoverAnchor::Sources sources;
        QRect anchor;
    };
    const Case cases[] = {
        {"host point beats everything", {host, icon, pointer, screen, topPanel}, dot(1700, 12)},
        {"icon rectangle without a host point", {std::nullopt, icon, pointer, screen, topPanel}, icon},
        {"empty icon rectangle falls to the pointer",
         {std::nullopt, QRect(1800, 4, 0, 0), pointer, screen, topPanel},
         dot(300, 500)},
        {"pointer", {std::nullopt, QRect(), pointer, screen, topPanel}, dot(300, 500)},
        {"top panel corner", {std::nullopt, QRect(), std::nullopt, screen, topPanel}, dot(1919, 31)},
        {"bottom panel corner", {std::nullopt, QRect(), std::nullopt, screen, bottomPanel}, dot(1919, 1036)},
        {"left panel", {std::nullopt, QRect(), std::nullopt, screen, leftPanel}, dot(64, 1080)},
        {"right panel", {std::nullopt, QRect(), std::nullopt, screen, rightPanel}, dot(1855, 1080)},
        {"the widest band is the tray's",
         {std::nullopt, QRect(), std::nullopt, screen, QRect(0, 24, 1920, 1012)},
         dot(1919, 1036)},
        {"no panel reserves space", {std::nullopt, QRect(), std::nullopt, screen, screen}, dot(1919, -1)},
        {"available area unknown", {std::nullopt, QRect(), std::nullopt, screen, QRect()}, dot(1919, -1)},
        {"second screen to the right",
         {std::nullopt, QRect(), std::nullopt, QRect(1920, 0, 1280, 1024), QRect(1920, 0, 1280, 990)},
         dot(3199, 990)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PopoverAnchor::resolve(c.sources), c.anchor) << c.what;
}

TEST(TrayHostTest, AHostsPointIsMovedOntoTheScreensAndAWidgetPointTellsNothing) {
    const TrayHost x11({"xcb", {"", "", ":0", "x11"}, "", ""});
    const TrayHost xwayland({"xcb", {"", "wayland-0", ":0", "wayland"}, "", ""});
    const TrayHost sway({"wayland", {"", "wayland-1", "", ""}, "/run/user/1000/sway-ipc.sock", ""});
    const QRect desktop(0, 0, 1280, 800);
    struct Case {
        const char* what;
        const TrayHost& host;
        QPoint at;
        std::optional<QPoint> expected;
    };
    const Case cases[] = {
        {"a screen point", x11, {1258, 14}, QPoint(1258, 14)},
        {"no point", x11, {0, 0}, std::nullopt},
        {"a small point on X11 is a screen point", x11, {10, 14}, QPoint(10, 14)},
        {"waybar's widget point under XWayland", xwayland, {10, 14}, std::nullopt},
        {"waybar's widget point on Wayland", sway, {10, 14}, std::nullopt},
        {"a screen point on Wayland", sway, {1258, 14}, QPoint(1258, 14)},
        {"far left", x11, {INT_MIN, 400}, QPoint(0, 400)},
        {"far below", x11, {640, INT_MAX}, QPoint(640, 799)},
        {"far off both ways", sway, {INT_MAX, INT_MIN}, QPoint(1279, 0)},
        {"negative but near", xwayland, {-5, 30}, QPoint(0, 30)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.host.screenPoint(c.at, desktop), c.expected) << c.what;

    EXPECT_FALSE(x11.popoverIsWindow());
    EXPECT_TRUE(xwayland.popoverIsWindow());
    EXPECT_TRUE(sway.popoverIsWindow());
    EXPECT_TRUE(x11.pointerReliable());
    EXPECT_FALSE(xwayland.pointerReliable());
    EXPECT_TRUE(xwayland.canShowOwnMenu());
    EXPECT_FALSE(sway.canShowOwnMenu());
    EXPECT_TRUE(x11.hasDesktop());
    EXPECT_FALSE(TrayHost({"offscreen", {}, "", ""}).hasDesktop());
}

TEST(TrayHostTest, OnlyAnX11ClientOnGnomesWaylandDesktopStandsInForTheDesktop) {
    const DisplayPlatform::Variables waylandSession{"", "wayland-0", ":0", "wayland"};
    struct Case {
        TrayHost::Context context;
        bool expected;
    };
    const Case cases[] = {
        {{"xcb", waylandSession, "", "GNOME"}, true},
        {{"xcb", waylandSession, "", "ubuntu:GNOME"}, true},
        {{"xcb", waylandSession, "", "GNOME-Flashback:GNOME"}, true},
        {{"xcb", waylandSession, "", "KDE"}, false},
        {{"xcb", waylandSession, "", "GNOMEish"}, false},
        {{"xcb", {"", "", ":0", "x11"}, "", "GNOME"}, false}, // GNOME on X11: a click moves the focus
        {{"wayland", waylandSession, "", "GNOME"}, false},    // no window stays under all others there
    };
    for (const Case& c : cases)
        EXPECT_EQ(TrayHost(c.context).catchesDesktopClicks(), c.expected)
            << c.context.platform << " " << c.context.desktop;
}

// Where the panel goes for a given tray icon rectangle, available area and content height: the
// side with room for the content (below first), else the side with more room and a height that
// ends at the available area; centred on the icon and never outside the area horizontally.
TEST(PopoverAnchorTest, PlacementSideHeightAndPositionFromTheAnchor) {
    using PopoverAnchor::Side;
    struct Case {
        const char* name;
        QRect anchor;
        QRect available;
        int wanted;
        std::optional<Side> keep;
        QRect geometry;
        Side side;
    };
    // A 24-pixel panel at the top or at the bottom of a 1000 x 744 screen, and an icon mid-screen.
    const QRect topIcon(500, 0, 24, 24), underTop(0, 24, 1000, 720);
    const QRect bottomIcon(500, 720, 24, 24), overBottom(0, 0, 1000, 720);
    const QRect midIcon(500, 400, 24, 24), whole(0, 0, 1000, 800);
    const std::optional<Side> fresh;
    const Side below = Side::below, above = Side::above;
    const Case cases[] = {
        {"panel at the top", topIcon, underTop, 300, fresh, QRect(352, 28, 320, 300), below},
        {"panel at the bottom", bottomIcon, overBottom, 300, fresh, QRect(352, 416, 320, 300), above},
        {"top, taller than the screen", topIcon, underTop, 2000, fresh, QRect(352, 28, 320, 716), below},
        {"bottom, taller than the screen", bottomIcon, overBottom, 2000, fresh, QRect(352, 0, 320, 716), above},
        {"fits on neither side", midIcon, whole, 500, fresh, QRect(352, 0, 320, 396), above},
        {"fits only above", midIcon, whole, 390, fresh, QRect(352, 6, 320, 390), above},
        {"kept below, content grew", midIcon, whole, 390, below, QRect(352, 428, 320, 372), below},
        {"kept above, content shrank", midIcon, whole, 100, above, QRect(352, 296, 320, 100), above},
        {"icon at the right edge", QRect(990, 0, 24, 24), underTop, 300, fresh, QRect(680, 28, 320, 300), below},
        {"icon at the left edge", QRect(0, 0, 24, 24), underTop, 300, fresh, QRect(0, 28, 320, 300), below},
        {"second screen", QRect(3100, 0, 24, 24), QRect(1920, 24, 1280, 1000), 300, fresh, QRect(2880, 28, 320, 300),
         below},
        {"a point, no icon", QRect(QPoint(500, 300), QSize()), whole, 100, fresh, QRect(340, 304, 320, 100), below},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto placed = PopoverAnchor::place(c.anchor, c.available, QSize(320, c.wanted), c.keep);
        EXPECT_EQ(placed.geometry, c.geometry);
        EXPECT_EQ(placed.side, c.side);
        EXPECT_TRUE(c.available.contains(placed.geometry));
    }
}
} // namespace
