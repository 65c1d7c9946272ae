#include "ui/TrayHost.h"

#include <algorithm>

#include <QGuiApplication>
#include <unistd.h>

#include "core/Environment.h"
#include "ui/SwayIpc.h"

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
