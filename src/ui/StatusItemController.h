#pragma once
#include <atomic>
#include <functional>
#include <memory>

#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

#include "core/NotificationCenter.h"

class PopoverViewController;
class QMenu;
class UsageStore;

// The application's tray icon: its image follows the highest used percentage, its tooltip
// summarises every window, a left click opens or closes the popover and a right click (or a
// Control-click) shows the menu, rebuilt each time in the current language.
class StatusItemController : public QObject {
    Q_OBJECT
public:
    explicit StatusItemController(UsageStore& store);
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

    QSystemTrayIcon& trayIcon() { return trayIcon_; }
    // The popover once it was first opened, else null.
    PopoverViewController* popover() const { return popover_.get(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void activated(QSystemTrayIcon::ActivationReason reason);
    void buildMenu();
    void popoverDidClose();

    UsageStore& store_;
    QSystemTrayIcon trayIcon_;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<PopoverViewController> popover_;
    std::shared_ptr<std::atomic<bool>> popoverVisible_ = std::make_shared<std::atomic<bool>>(false);
    NotificationCenter::Token usageObserver_ = 0;
};
