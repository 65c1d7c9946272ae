#include "ui/tray/RenderDisplayProbe.h"

#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <xcb/xcb.h>

namespace {
xcb_connection_t* connectX11(const std::string& display) {
    if (display.empty())
        return nullptr;
    // The connection Qt's X11 platform would make.
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    if (connection && xcb_connection_has_error(connection) == 0)
        return connection;
    if (connection)
        xcb_disconnect(connection);
    return nullptr;
}

int connectWayland(const std::string& display, const std::string& runtimeDir) {
    if (display.empty() || (display.front() != '/' && runtimeDir.empty()))
        return -1;
    const std::string path = display.front() == '/' ? display : runtimeDir + "/" + display;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path))
        return -1;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}
} // namespace

RenderDisplayProbe::RenderDisplayProbe(const DisplayPlatform::Variables& env)
    : x11_(connectX11(env.display)), waylandFd_(connectWayland(env.waylandDisplay, env.runtimeDir)) {}

RenderDisplayProbe::~RenderDisplayProbe() {
    if (x11_)
        xcb_disconnect(x11_);
    if (waylandFd_ >= 0)
        ::close(waylandFd_);
}

std::string RenderDisplayProbe::platformForPictures() const {
    if (x11() && wayland())
        return {};
    // Only one display answers: that one, whatever Qt would have guessed from the session.
    if (x11())
        return "xcb";
    if (wayland())
        return "wayland;offscreen"; // the Wayland plugin may not be installed
    return "offscreen";
}
