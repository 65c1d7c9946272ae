#include <gtest/gtest.h>

#include "platform/linux/DisplayPlatform.h"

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

} // namespace
