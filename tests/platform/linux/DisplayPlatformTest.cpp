#include <gtest/gtest.h>

#include <climits>

#include "platform/linux/DisplayPlatform.h"
#include "ui/tray/PopoverAnchor.h"
#include "ui/tray/TrayHost.h"

namespace {
using DisplayPlatform::Variables;

TEST(DisplayPlatformTest, ChoosesAPlatformThatCanPlaceThePopoverWhereverOneExists) {
    struct Case {
        const char* what;
        Variables env;
        std::string platform;
        bool canPlace;
    };
    const Case cases[] = {
        {"X11 session", {"", "", ":0", "x11"}, "", true},
        {"no session type, X display", {"", "", ":0", ""}, "", true},
        {"Wayland with XWayland", {"", "wayland-0", ":0", "wayland"}, "xcb;wayland", true},
        {"Wayland display without a session type", {"", "wayland-1", ":1", ""}, "xcb;wayland", true},
        {"Wayland session type, socket by default", {"", "", ":0", "wayland"}, "xcb;wayland", true},
        {"Wayland only", {"", "wayland-0", "", "wayland"}, "wayland", false},
        {"Wayland only, no session type", {"", "wayland-0", "", "tty"}, "wayland", false},
        {"user chose wayland with XWayland there", {"wayland", "wayland-0", ":0", "wayland"}, "wayland", false},
        {"user chose a wayland plugin variant", {"wayland-egl", "wayland-0", ":0", "wayland"}, "wayland-egl", false},
        {"user chose xcb on Wayland only", {"xcb", "wayland-0", "", "wayland"}, "xcb", true},
        {"user chose a list", {"wayland;xcb", "wayland-0", ":0", "wayland"}, "wayland;xcb", false},
        {"user chose offscreen", {"offscreen", "", "", ""}, "offscreen", true},
        {"nothing at all", {"", "", "", ""}, "", true},
    };
    for (const Case& c : cases) {
        const DisplayPlatform::Choice choice = DisplayPlatform::choose(c.env);
        EXPECT_EQ(choice.platform, c.platform) << c.what;
        EXPECT_EQ(choice.canPlaceWindows, c.canPlace) << c.what;
    }
}

TEST(DisplayPlatformTest, ThePointerIsNotTrustedForAnX11ClientOnAWaylandDesktop) {
    const Variables x11{"", "", ":0", "x11"};
    const Variables wayland{"", "wayland-0", ":0", "wayland"};
    const Variables waylandByType{"", "", ":0", "wayland"};
    EXPECT_TRUE(DisplayPlatform::pointerIsReliable("xcb", x11));
    EXPECT_FALSE(DisplayPlatform::pointerIsReliable("xcb", wayland));
    EXPECT_FALSE(DisplayPlatform::pointerIsReliable("xcb", waylandByType));
    EXPECT_TRUE(DisplayPlatform::pointerIsReliable("wayland", wayland));
    EXPECT_TRUE(DisplayPlatform::pointerIsReliable("offscreen", x11));

    EXPECT_TRUE(DisplayPlatform::canPlaceWindows("xcb"));
    EXPECT_TRUE(DisplayPlatform::canPlaceWindows("offscreen"));
    EXPECT_FALSE(DisplayPlatform::canPlaceWindows("wayland"));
    EXPECT_FALSE(DisplayPlatform::canPlaceWindows("wayland-egl"));
}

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
} // namespace
