#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QSystemTrayIcon>
#include <QTimer>

#include "core/NotificationCenter.h"
#include "ui/tray/TrayHost.h"

class PopoverViewController;
class QAction;
class QMenu;
class StatusNotifierItem;
class TrayPresence;
class UsageStore;

// The application's tray icon: its image follows the highest used percentage, its tooltip
// summarises every window, a left click opens or closes the popover and a right click (or a
// Ctrl+click on Qt's tray icon) shows the menu, always in the current language. The menu starts
// with one line per limit window, then "Show Usage Panel": on hosts that open the menu on a left
// click (GNOME) that is how the figures and the panel are reached.
// TrayPresence decides whether the icon is our own D-Bus item, which knows where the host's click
// was, or Qt's tray icon, which docks in XEmbed trays; TrayHost knows the hosts' quirks.
class StatusItemController : public QObject {
    Q_OBJECT
public:
    // A closed popover is let go after `keepPopover` (its window, widgets and drawing buffers);
    // opening it again builds a new one.
    static constexpr std::chrono::milliseconds kKeepClosedPopover{30000};
    explicit StatusItemController(UsageStore& store, std::chrono::milliseconds keepPopover = kKeepClosedPopover);
    ~StatusItemController() override;

    // Shows the settings window, activated with the tray host's token for the click that asked
    // for it (empty when there is none); set by the application delegate.
    std::function<void(const QString& activationToken)> onOpenSettings;

    // Sets the icon and the tooltip from the store.
    void refreshIcon();
    // Opens the popover (starting a non-manual refresh) or closes it.
    void togglePopover();
    // Opens the popover, or brings it to the front when it is open; `activationToken` as for
    // onOpenSettings.
    void showPopover(const QString& activationToken = {});
    // What a second start of the application asks for: the popover, or the window that stands
    // in for the icon while no tray shows it.
    void showFromAnotherStart();

    // Whether the popover is open. Safe to read on any thread.
    bool popoverVisible() const { return popoverVisible_->load(); }
    // Whether a tray shows the icon (decided shortly after start, then followed).
    bool trayFound() const;

    // A reader of popoverVisible() for other threads (the updater's postpone hook). It keeps
    // answering after the controller is gone, then always false.
    std::function<bool()> popoverVisibleReader() const;

    // Holds the icon, tooltip and menu in either case; shown only without a D-Bus host.
    QSystemTrayIcon& trayIcon() { return trayIcon_; }
    // The D-Bus item when a host shows it, else null.
    StatusNotifierItem* statusNotifierItem() const;
    // The popover while open, and for a while after it closed; else null.
    PopoverViewController* popover() const { return popover_.get(); }
    // The menu, as QMenu and as exported over D-Bus.
    QMenu* menu() const { return menu_.get(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The panel as an ordinary window with a note that no tray was found.
    void showNoTrayWindow();
    void activated(QSystemTrayIcon::ActivationReason reason);
    // `hostPoint`: where a D-Bus host says the click was; `activationToken`: the token it passed
    // for that click.
    void togglePopoverAt(std::optional<QPoint> hostPoint, const QString& activationToken = {});
    void openPopoverAt(std::optional<QPoint> hostPoint, const QString& activationToken = {});
    // The D-Bus host's token for the menu entry's click under way, if any.
    QString menuClickToken();
    QRect popoverAnchor(std::optional<QPoint> hostPoint) const;
    void showMenuAt(QPoint at);
    void buildMenu();
    void popoverDidClose();
    // The popover, or the no-tray window when `asWindow`, made afresh; and let go.
    void makePopover(bool asWindow);
    void dropPopover();
    // Where the compositor must place the popover (sway): tries until the window is mapped.
    void placePopover(const QRect& geometry);

    UsageStore& store_;
    QSystemTrayIcon trayIcon_;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<PopoverViewController> popover_;
    QTimer releasePopover_;
    TrayHost host_;
    // After the icon, the menu and the host, which it uses.
    std::unique_ptr<TrayPresence> presence_;
    // The figure lines the menu was last built with; cleared when the language changes.
    std::vector<std::string> menuLines_;
    // The menu's entries: a line per usage window, then the separator after them and the
    // actions. Owned by the menu.
    std::vector<QAction*> figureActions_;
    QAction* figuresEnd_ = nullptr;
    QAction* showPanel_ = nullptr;
    QAction* refresh_ = nullptr;
    QAction* settings_ = nullptr;
    QAction* quit_ = nullptr;
    // When the popover last closed on losing the focus, and whether the click on the icon that
    // may have taken the focus away is still to come: that one click is not a new open.
    std::chrono::steady_clock::time_point popoverClosedAt_{};
    bool clickMayFollowClose_ = false;
    QTimer placeTimer_;
    QPoint placeAt_;
    int placeAttempts_ = 0;
    std::shared_ptr<std::atomic<bool>> popoverVisible_ = std::make_shared<std::atomic<bool>>(false);
    NotificationCenter::Token usageObserver_ = 0;
    NotificationCenter::Token languageObserver_ = 0;
    NotificationCenter::Token labelObserver_ = 0;
    // Whether popover_ was made as the no-tray window.
    bool popoverIsWindow_ = false;
};
