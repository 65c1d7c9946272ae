#pragma once
#include <QString>

class QWidget;

// Brings a window that a tray click opened to the front with the xdg-activation token the tray
// host passed for that click. On Wayland a window may take the focus only with a token the
// compositor made for the person's action; without one the compositor is free to leave it
// unfocused, where keys (Escape) never reach it. Elsewhere a token means nothing and is dropped.
//
// Qt's one public way to hand a token over, in Qt 6.4 and 6.8 alike, is the XDG_ACTIVATION_TOKEN
// variable, which its Wayland plugin reads and clears at QWindow::requestActivate(); the variable
// is set just for that call. The token goes to the compositor once the window has shown its
// first frame: sway honours it only for a mapped window, and KWin and Mutter take it then too.
namespace WindowActivation {
// Activates `window` (shown, or about to be) with `token`, now if it is on screen already, else
// as soon as it is; a window that does not come up within a few seconds lets the token go.
void activate(QWidget* window, const QString& token);
} // namespace WindowActivation
