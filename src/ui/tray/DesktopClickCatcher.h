#pragma once
#include <functional>

#include <QWidget>

// A clear window that stands in for the desktop while the popover is open, where a click on the
// empty desktop moves no focus (GNOME Shell without a desktop-icons extension): the X11 window
// manager keeps a window of the desktop type under every other window, so only a click that hits
// nothing else reaches it. X11 (XWayland) only; elsewhere show() shows nothing.
class DesktopClickCatcher : public QWidget {
public:
    explicit DesktopClickCatcher(std::function<void()> onClick);

    // Covers the whole desktop and shows.
    void cover();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<void()> onClick_;
};
