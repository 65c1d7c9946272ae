#pragma once
#include <string>

// Which Qt platform the tray application runs on, and what that allows. On a Wayland desktop a
// client cannot place its own windows, so a popover next to the tray icon needs an X11 window
// under XWayland; without XWayland the popover becomes a normal window. (The self-test renders
// choose theirs by probing the displays instead: RenderDisplayProbe.)
namespace DisplayPlatform {

// The display variables of the process, read in this one place for the tray's choice and the
// renders' probe alike; an unset variable reads as empty.
struct Variables {
    std::string qtQpaPlatform{};  // QT_QPA_PLATFORM: the user's own choice always wins
    std::string waylandDisplay{}; // WAYLAND_DISPLAY
    std::string display{};        // DISPLAY
    std::string sessionType{};    // XDG_SESSION_TYPE
    std::string runtimeDir{};     // XDG_RUNTIME_DIR, where a Wayland socket named without a path is
};

// Read from the snapshot of the process environment.
Variables fromProcess();

struct Choice {
    // For QT_QPA_PLATFORM; empty leaves the choice to Qt. A list ("xcb;wayland") is tried in
    // order, so a broken XWayland still gets the Wayland platform.
    std::string platform;
    // Whether the popover can be placed next to the tray icon on the first platform of the list.
    bool canPlaceWindows = true;
};

Choice choose(const Variables& env);

// Whether windows can be placed on the platform Qt actually runs ("xcb", "wayland", ...).
bool canPlaceWindows(const std::string& runningPlatform);

// Whether the pointer position that Qt reports can stand for the place of a tray click. Not for
// an X11 client on a Wayland desktop: XWayland only learns where the pointer is while it is over
// an X11 window, never over the compositor's own panel.
bool pointerIsReliable(const std::string& runningPlatform, const Variables& env);

} // namespace DisplayPlatform
