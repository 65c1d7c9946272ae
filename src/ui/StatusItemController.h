#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSystemTrayIcon>
#include <QTimer>

#include "core/NotificationCenter.h"

class PopoverViewController;
class QMenu;
class StatusNotifierItem;
class UsageStore;

// The application's tray icon: its image follows the highest used percentage, its tooltip
// summarises every window, a left click opens or closes the popover and a right click (or a
// Control-click) shows the menu, always in the current language.
// Where a StatusNotifierItem host runs on the session bus (KDE Plasma, GNOME's AppIndicator
// extension, waybar) the icon is our own D-Bus item, which knows where the host's click was;
// otherwise it is Qt's tray icon, which docks in XEmbed trays.
class StatusItemController : public QObject {
    Q_OBJECT
public:
    // A closed popover is let go after `keepPopover` (its window, widgets and drawing buffers);
    // opening it again builds a new one.
    static constexpr std::chrono::milliseconds kKeepClosedPopover{30000};
    explicit StatusItemController(UsageStore& store, std::chrono::milliseconds keepPopover = kKeepClosedPopover);
    ~StatusItemController() override;

    // Shows the settings window; set by the application delegate.
    std::function<void()> onOpenSettings;

    // Sets the icon and the tooltip from the store.
    void refreshIcon();
    // Opens the popover (starting a non-manual refresh) or closes it.
    void togglePopover();

    // Whether the popover is open. Safe to read on any thread.
    bool popoverVisible() const { return popoverVisible_->load(); }
    // A reader of popoverVisible() for other threads (the updater's postpone hook). It keeps
    // answering after the controller is gone, then always false.
    std::function<bool()> popoverVisibleReader() const;

    // Holds the icon, tooltip and menu in either case; shown only without a D-Bus host.
    QSystemTrayIcon& trayIcon() { return trayIcon_; }
    // The D-Bus item when a host shows it, else null.
    StatusNotifierItem* statusNotifierItem() const { return sni_.get(); }
    // The popover while open, and for a while after it closed; else null.
    PopoverViewController* popover() const { return popover_.get(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void activated(QSystemTrayIcon::ActivationReason reason);
    // `hostPoint`: where a D-Bus host says the click was.
    void togglePopoverAt(std::optional<QPoint> hostPoint);
    QRect popoverAnchor(std::optional<QPoint> hostPoint) const;
    void showMenuAt(QPoint at);
    void buildMenu();
    void popoverDidClose();

    UsageStore& store_;
    QSystemTrayIcon trayIcon_;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<StatusNotifierItem> sni_;
    std::unique_ptr<PopoverViewController> popover_;
    QTimer releasePopover_;
    // On Wayland windows cannot be placed: the popover is then a normal window.
    bool canPlaceWindows_ = true;
    // Whether the pointer position stands for where a tray click was (not under XWayland).
    bool pointerReliable_ = true;
    std::shared_ptr<std::atomic<bool>> popoverVisible_ = std::make_shared<std::atomic<bool>>(false);
    NotificationCenter::Token usageObserver_ = 0;
    NotificationCenter::Token languageObserver_ = 0;
};
