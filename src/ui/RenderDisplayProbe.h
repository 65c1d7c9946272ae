#pragma once
#include <string>

struct xcb_connection_t;

// Whether a display can really be opened, asked before a Qt application exists: Qt aborts the
// process when the display it picks does not answer (DISPLAY left over in an SSH session, a CI
// machine), and it cannot be asked to fall back afterwards.
namespace DisplayProbe {
// The display variables of the process: DISPLAY, WAYLAND_DISPLAY and XDG_RUNTIME_DIR (empty
// when unset). Read on the main thread before any worker starts.
struct Names {
    std::string x11;
    std::string wayland;
    std::string runtimeDir;
};
Names fromEnvironment();

// Connects to the displays that are named and keeps each connection that succeeded until it
// is destroyed: a bare X server (Xvfb without other clients) resets when its last client leaves
// and refuses connections meanwhile, so Qt must make its own connection before the probe lets
// go of this one.
class Probe {
public:
    explicit Probe(const Names& names);
    ~Probe();
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    // The X server accepted us (authorisation included), as it would accept Qt's X11 platform.
    bool x11() const { return x11_ != nullptr; }
    // A Wayland compositor listens on the named socket (a path, or a name in the runtime folder).
    bool wayland() const { return waylandFd_ >= 0; }

    // The Qt platform for pictures drawn in memory when the user chose none: Qt's own choice
    // when every named display answers (empty), the one that answers when only one does, else
    // the offscreen platform.
    std::string platformForPictures() const;

private:
    xcb_connection_t* x11_ = nullptr;
    int waylandFd_ = -1;
};
} // namespace DisplayProbe
