#pragma once
#include <string>

#include "platform/linux/DisplayPlatform.h"

struct xcb_connection_t;

// For the self-test renders only: whether the displays the environment names can really be
// opened, asked before a Qt application exists. Qt aborts the process when the display it picks
// does not answer (DISPLAY left over in an SSH session, a CI machine), and it cannot be asked to
// fall back afterwards. The tray application does not probe: it needs a display and takes the
// platform DisplayPlatform chooses.
//
// The probe connects to the displays that are named and keeps each connection that succeeded
// until it is destroyed: a bare X server (Xvfb without other clients) resets when its last client
// leaves and refuses connections meanwhile, so Qt must make its own connection before the probe
// lets go of this one.
class RenderDisplayProbe {
public:
    // Uses DISPLAY, WAYLAND_DISPLAY and XDG_RUNTIME_DIR of `env`.
    explicit RenderDisplayProbe(const DisplayPlatform::Variables& env);
    ~RenderDisplayProbe();
    RenderDisplayProbe(const RenderDisplayProbe&) = delete;
    RenderDisplayProbe& operator=(const RenderDisplayProbe&) = delete;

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
