#pragma once
#include <optional>
#include <string>

#include <QPoint>
#include <QRect>

#include "platform/linux/DisplayPlatform.h"

// What the desktop around the tray icon allows and how tray hosts behave, in one place:
// - On an X11 desktop windows go where they are asked, the pointer tells where a tray click was,
//   and a popup closes on any click outside it.
// - On a Wayland desktop, whether the program runs there natively or as an X11 client through
//   XWayland, no grab of ours sees the compositor's own surfaces (its panels, other programs), so
//   a popup would never close on a click outside: the popover is a managed window that takes the
//   focus and closes when it loses it. Native Wayland windows cannot place themselves, and sway
//   centres floating XWayland windows too; sway's IPC places both.
// - XWayland publishes no work area; under sway the focused workspace's area stands in for it.
// - waybar 0.9.17 passes Activate the click's point inside its icon widget, not on the screen:
//   on a Wayland desktop a point inside the small square at (0, 0) is such a point and tells
//   nothing about where the icon is.
// - GNOME Shell moves no focus on a click on its empty desktop, so a popover closing on focus
//   loss would stay; as an X11 client it keeps a clear desktop window under all others.
// - GNOME's AppIndicator extension opens the exported menu on a left click and sends Activate
//   only on a double click: the menu therefore carries the figures and an entry that opens the
//   popover (StatusItemController builds it the same for every host).
class TrayHost {
public:
    // The side of the square at (0, 0) in which a host's point counts as a widget
    // point on a Wayland desktop: a bar's icon widget is smaller.
    static constexpr int kWidgetSquare = 48;

    struct Context {
        std::string platform; // the Qt platform running: "xcb", "wayland", ...
        DisplayPlatform::Variables display;
        std::string swaySocket; // $SWAYSOCK; empty where sway does not run
        std::string desktop;    // $XDG_CURRENT_DESKTOP, a colon-separated list of names
    };
    // The running application's platform and the environment snapshot's variables.
    static Context current();

    explicit TrayHost(Context context);

    // Whether a person sees what is drawn (X11 or Wayland, not an offscreen platform): only there
    // can a missing tray leave the application invisible.
    bool hasDesktop() const;
    // What kind of window the popover is here.
    struct PopoverStyle {
        // A managed window that closes when it loses the focus, rather than a popup.
        bool window = false;
        // A stand-in desktop under it sees a click on the empty desktop: GNOME Shell moves no focus
        // on such a click, and only an X11 client can keep a window under all others.
        bool catchesDesktopClicks = false;
        // The compositor places it and gives it the focus (sway): see place().
        bool placedByCompositor = false;
    };
    PopoverStyle popoverStyle() const;
    // The popover as a managed window that closes when it loses the focus, rather than a popup.
    bool popoverIsWindow() const { return waylandDesktop_; }
    bool catchesDesktopClicks() const;
    // Whether the pointer position can stand for the place of a tray click.
    bool pointerReliable() const;
    // Whether a menu without a parent window can be shown here (not on native Wayland, where hosts
    // show the exported menu themselves).
    bool canShowOwnMenu() const;

    // A point that a host passed with Activate or ContextMenu, on the screens spanning `desktop`:
    // nothing for a point that tells nothing (0, 0 or a widget point), else the point moved onto
    // the desktop if it lay outside it.
    std::optional<QPoint> screenPoint(QPoint hostPoint, const QRect& desktop) const;
    // The same on the running application's screens.
    std::optional<QPoint> screenPoint(QPoint hostPoint) const;

    // The screen rectangle the popover opens next to (see PopoverAnchor): the host's point, the
    // XEmbed icon's rectangle (`iconRect`, invalid for the D-Bus item), the pointer where it can be
    // trusted, else the corner of the work area nearest the tray.
    QRect popoverAnchor(std::optional<QPoint> hostPoint, const QRect& iconRect) const;

    // Whether an XEmbed tray owns the system-tray selection of the X screen Qt opened.
    bool xembedTrayPresent() const;

    // The part of a screen that panels leave free: sway's workspace area where sway runs, else
    // what the display offers (`available`).
    QRect workArea(const QRect& available) const;

    // Places a shown window of ours titled `title` at `topLeft` where the platform does not let
    // it place itself (sway). True once the window is there, or where nothing needs doing; false
    // while it is not (yet), for example before the compositor maps it: called again, it checks
    // and moves it again.
    bool place(const std::string& title, QPoint topLeft) const;
    // Whether place() does anything here.
    bool placesThroughCompositor() const { return !context_.swaySocket.empty(); }

private:
    Context context_;
    bool waylandDesktop_ = false;
};
