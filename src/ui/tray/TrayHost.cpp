#include "ui/tray/TrayHost.h"

#include <algorithm>

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <cstdlib>
#include <unistd.h>
#include <xcb/xcb.h>

#include "core/Environment.h"
#include "platform/linux/SwayIpc.h"
#include "ui/tray/PopoverAnchor.h"

namespace {
// The screen of the X display Qt opened ("host:0.1" is screen 1).
int x11Screen(const std::string& display) {
    const auto dot = display.rfind('.');
    const auto colon = display.rfind(':');
    if (dot == std::string::npos || colon == std::string::npos || dot < colon)
        return 0;
    return std::atoi(display.c_str() + dot + 1);
}
} // namespace

TrayHost::Context TrayHost::current() {
    return {QGuiApplication::platformName().toStdString(), DisplayPlatform::fromProcess(),
            Environment::nonEmpty("SWAYSOCK").value_or(""), Environment::nonEmpty("XDG_CURRENT_DESKTOP").value_or("")};
}

TrayHost::TrayHost(Context context) : context_(std::move(context)) {
    const auto& d = context_.display;
    waylandDesktop_ = context_.platform.rfind("wayland", 0) == 0 || !d.waylandDisplay.empty() ||
                      d.sessionType == "wayland" || !context_.swaySocket.empty();
}

bool TrayHost::hasDesktop() const {
    return context_.platform.rfind("xcb", 0) == 0 || context_.platform.rfind("wayland", 0) == 0;
}

TrayHost::PopoverStyle TrayHost::popoverStyle() const {
    return {popoverIsWindow(), catchesDesktopClicks(), popoverIsWindow() && placesThroughCompositor()};
}

bool TrayHost::catchesDesktopClicks() const {
    if (!waylandDesktop_ || context_.platform.rfind("xcb", 0) != 0)
        return false;
    const std::string list = ":" + context_.desktop + ":";
    return list.find(":GNOME:") != std::string::npos;
}

bool TrayHost::pointerReliable() const {
    return DisplayPlatform::pointerIsReliable(context_.platform, context_.display) && !waylandDesktop_;
}

bool TrayHost::canShowOwnMenu() const { return DisplayPlatform::canPlaceWindows(context_.platform); }

std::optional<QPoint> TrayHost::screenPoint(QPoint p, const QRect& desktop) const {
    if (p.isNull() || !desktop.isValid())
        return std::nullopt;
    if (waylandDesktop_ && p.x() >= 0 && p.y() >= 0 && p.x() < kWidgetSquare && p.y() < kWidgetSquare)
        return std::nullopt;
    return QPoint(std::clamp(p.x(), desktop.left(), desktop.right()),
                  std::clamp(p.y(), desktop.top(), desktop.bottom()));
}

std::optional<QPoint> TrayHost::screenPoint(QPoint p) const {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screenPoint(p, screen ? screen->virtualGeometry() : QRect());
}

QRect TrayHost::popoverAnchor(std::optional<QPoint> hostPoint, const QRect& iconRect) const {
    PopoverAnchor::Sources sources;
    sources.hostPoint = hostPoint;
    sources.iconRect = iconRect;
    if (pointerReliable())
        sources.pointer = QCursor::pos();
    const QPoint near = hostPoint ? *hostPoint : sources.pointer.value_or(QPoint());
    QScreen* screen = QGuiApplication::screenAt(near);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen) {
        sources.screen = screen->geometry();
        sources.available = workArea(screen->availableGeometry());
    }
    return PopoverAnchor::resolve(sources);
}

bool TrayHost::xembedTrayPresent() const {
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return false;
    xcb_connection_t* c = x11->connection();
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(x11Screen(context_.display.display));
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, uint16_t(name.size()), name.c_str()), nullptr);
    if (!atom)
        return false;
    const xcb_atom_t tray = atom->atom;
    std::free(atom);
    if (tray == XCB_ATOM_NONE)
        return false;
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, tray), nullptr);
    const bool owned = owner && owner->owner != XCB_NONE;
    std::free(owner);
    return owned;
}

QRect TrayHost::workArea(const QRect& available) const {
    if (!context_.swaySocket.empty())
        if (const auto area = SwayIpc::focusedWorkspaceArea(context_.swaySocket))
            return QRect(area->x, area->y, area->width, area->height);
    return available;
}

bool TrayHost::place(const std::string& title, QPoint topLeft) const {
    if (context_.swaySocket.empty())
        return true;
    // Done only once sway shows the window there: an X11 window's own resize, which sway may
    // handle after our move, centres a floating window again.
    if (const auto at = SwayIpc::windowRect(context_.swaySocket, ::getpid(), title))
        if (at->x == topLeft.x() && at->y == topLeft.y())
            return true;
    SwayIpc::floatAndMove(context_.swaySocket, ::getpid(), title, topLeft.x(), topLeft.y());
    return false;
}
