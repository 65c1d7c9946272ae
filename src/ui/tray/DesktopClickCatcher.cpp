#include "ui/tray/DesktopClickCatcher.h"

#include <cstdlib>

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <xcb/xcb.h>

namespace {

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    const auto length = uint16_t(std::char_traits<char>::length(name));
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, length, name), nullptr);
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return value;
}

} // namespace

DesktopClickCatcher::DesktopClickCatcher(std::function<void()> onClick)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus),
      onClick_(std::move(onClick)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowTitle(QStringLiteral("Gaugelet desktop"));
}

void DesktopClickCatcher::cover() {
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->connection())
        return;
    QRect desktop;
    for (QScreen* screen : QGuiApplication::screens())
        desktop = desktop.united(screen->geometry());
    setGeometry(desktop);
    // The type is set on the created window before it maps: the window manager reads it then.
    xcb_connection_t* c = x11->connection();
    const xcb_atom_t type = atom(c, "_NET_WM_WINDOW_TYPE");
    const xcb_atom_t desktopType = atom(c, "_NET_WM_WINDOW_TYPE_DESKTOP");
    if (type == XCB_ATOM_NONE || desktopType == XCB_ATOM_NONE)
        return;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, xcb_window_t(winId()), type, XCB_ATOM_ATOM, 32, 1, &desktopType);
    xcb_flush(c);
    show();
}

void DesktopClickCatcher::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (onClick_)
        onClick_();
}

void DesktopClickCatcher::paintEvent(QPaintEvent*) {
    // Nearly clear rather than clear: a compositor may pass clicks through fully clear pixels.
    QPainter(this).fillRect(rect(), QColor(0, 0, 0, 1));
}
