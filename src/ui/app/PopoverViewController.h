#pragma once
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QWidget>

#include "core/Models.h"
#include "core/NotificationCenter.h"
#include "ui/tray/PopoverAnchor.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QTimer;
class QVBoxLayout;
class ProviderCardView;
class RefreshButton;
class UsageStore;

// The panel that a left click on the tray icon opens: a title row with the refresh button, one
// card per provider account in the store's order, and a footer with the time of the last check.
// Where it can be a popup (X11, also under XWayland) it closes on any click outside it. Where it
// cannot (Wayland without XWayland) it is a frameless window (useWindowMode()) that closes only
// when it loses the focus: a click into another window closes it, but a click on the
// compositor's own panel or on an empty desktop moves no focus and leaves it open, except on
// desktops where catchDesktopClicks() covers the empty desktop. Without a tray it is a framed
// window that stays until it is closed. Escape closes it everywhere. The keyboard starts on the
// refresh button; Tab walks the buttons in reading order, Space and Enter press them. It follows
// the store and the language while open or closed, re-renders every 30 seconds and asks for a
// refresh every 5 minutes while it is shown. Its height follows the content up to the room on its
// side of the tray icon; taller content scrolls; its width and text grow with a large desktop font.
class DesktopClickCatcher;

class PopoverViewController : public QWidget {
    Q_OBJECT
public:
    // The width at the design's text size; panelWidth() grows with the desktop's font.
    static constexpr int kWidth = 320;
    static constexpr int kRenderSeconds = 30;
    static constexpr int kRefreshSeconds = 300;

    // The store must outlive the controller.
    explicit PopoverViewController(UsageStore& store, QWidget* parent = nullptr);
    ~PopoverViewController() override;

    // "codex", or "claude#<account id>" when the status has an account identifier.
    static std::string cardKey(const ProviderStatus& status);

    // Brings cards, footer and tooltip up to date with the store and sizes the panel.
    void renderContent();
    // Spins the refresh button while the store is refreshing.
    void refreshStateChanged();
    // The refresh button's action: a manual refresh.
    void refreshPressed();
    // A card's connect action: allows reading the provider's credential, then refreshes at once.
    void grantConsent(const std::string& providerID);

    // Makes the panel a top-level window titled "Gaugelet" of a fixed size (tiling compositors
    // float such a window). Without a frame, it closes when it loses the focus as a popup would;
    // `framed`, it is an ordinary window that stays until it is closed. Call before showAt().
    void useWindowMode(bool framed);
    // While open, a clear window of the desktop type under every window closes the panel on a
    // click on the empty desktop, where that click moves no focus. Call before showAt().
    void catchDesktopClicks();

    // The panel does not raise itself or take the focus when it opens; the compositor gives a new
    // window the focus. For sway: its X11 window manager takes back a focus a client takes
    // itself, and the panel would close on that loss.
    void leaveFocusToCompositor() { focusFromCompositor_ = true; }
    // Under the cards, a line saying that no tray was found and where to get one, then the
    // menu's Settings and Quit as buttons, for a window that stands in for the tray icon.
    void showNoTrayNote();
    // The Settings button's action.
    std::function<void()> onOpenSettings;

    // Called with the panel's place each time it is shown or fitted, for a display where the
    // window cannot place itself.
    std::function<void(const QRect&)> onPlaced;

    // The part of the display that panels leave free, from what Qt reports as available there:
    // under sway Qt knows nothing of the bar's reserved space, and a host's click point inside the
    // bar would otherwise put the panel's top under it.
    std::function<QRect(const QRect& available)> workArea;

    // Opens the panel next to `anchor` (see PopoverAnchor::place()), near the pointer when the rectangle is
    // empty. While it stays open it is fitted again whenever its content changes size.
    void showAt(const QRect& anchor);

    // The cards now shown, top to bottom.
    std::vector<ProviderCardView*> cardsInOrder() const;
    RefreshButton* refreshButton() const { return refreshButton_; }
    QLabel* footer() const { return footer_; }

    // Whether the panel last closed because it lost the focus (a click elsewhere), not because it
    // was closed (Escape, the icon, the program).
    bool closedOnFocusLoss() const { return closedOnFocusLoss_; }

signals:
    // After every close, whatever caused it.
    void closed();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The first status of each card key, in the store's order.
    std::vector<const ProviderStatus*> distinctStatuses() const;
    void syncCards(const std::vector<const ProviderStatus*>& statuses);
    void applyTones();
    static int panelWidth();
    int contentHeight() const;
    QRect availableArea() const;
    void fitToContent();
    void applyGeometry(const QRect& geometry);

    UsageStore& store_;
    std::map<std::string, ProviderCardView*> cards_;
    QScrollArea* scroll_ = nullptr;
    QWidget* content_ = nullptr;
    QVBoxLayout* root_ = nullptr;
    QLabel* footer_ = nullptr;
    QLabel* noTray_ = nullptr;
    QPushButton* settingsButton_ = nullptr;
    QPushButton* quitButton_ = nullptr;
    RefreshButton* refreshButton_ = nullptr;
    QTimer* countdownTimer_ = nullptr;
    QTimer* openRefreshTimer_ = nullptr;
    std::vector<NotificationCenter::Token> observers_;
    // Where the open panel was anchored and on which side; none before the first showAt().
    std::optional<QRect> anchor_;
    PopoverAnchor::Side side_ = PopoverAnchor::Side::below;
    bool windowMode_ = false;
    std::unique_ptr<DesktopClickCatcher> catcher_;
    bool closeOnDeactivate_ = false;
    // Whether the window has had the focus since it was shown: only losing it closes the panel.
    bool wasActive_ = false;
    bool closedOnFocusLoss_ = false;
    bool focusFromCompositor_ = false;
    // Set from a close until the next show: hiding takes the focus away too (at once on X11),
    // which is no focus loss of an open panel.
    bool closing_ = false;
};
