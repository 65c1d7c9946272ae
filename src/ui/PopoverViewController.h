#pragma once
#include <map>
#include <string>
#include <vector>

#include <QWidget>

#include "core/Models.h"
#include "core/NotificationCenter.h"

class QLabel;
class QTimer;
class QVBoxLayout;
class ProviderCardView;
class RefreshButton;
class UsageStore;

// The panel that a left click on the tray icon opens: a title row with the refresh button, one
// card per provider account in the store's order, and a footer with the time of the last check.
// A popup window: it closes when the user clicks anywhere outside it. It follows the store and
// the language while open or closed, re-renders every 30 seconds and asks for a refresh every 5
// minutes while it is shown.
class PopoverViewController : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kWidth = 320;
    static constexpr int kRenderSeconds = 30;
    static constexpr int kRefreshSeconds = 300;

    // The store must outlive the controller.
    explicit PopoverViewController(UsageStore &store, QWidget *parent = nullptr);
    ~PopoverViewController() override;

    // "codex", or "claude#<account id>" when the status has an account identifier.
    static std::string cardKey(const ProviderStatus &status);

    // Brings cards, footer and tooltip up to date with the store and sizes the panel.
    void renderContent();
    // Spins the refresh button while the store is refreshing.
    void refreshStateChanged();
    // The refresh button's action: a manual refresh.
    void refreshPressed();
    // A card's connect action: allows reading the Claude credential, then refreshes at once.
    void grantConsent();

    // Opens the panel below `anchor` (the tray icon's screen rectangle), or above it when the
    // panel would not fit below; near the pointer when the rectangle is empty. Kept on screen.
    void showAt(const QRect &anchor);

    // The cards now shown, top to bottom.
    std::vector<ProviderCardView *> cardsInOrder() const;
    RefreshButton *refreshButton() const { return refreshButton_; }
    QLabel *footer() const { return footer_; }

  signals:
    // After every close, whatever caused it.
    void closed();

  protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;

  private:
    // The first status of each card key, in the store's order.
    std::vector<const ProviderStatus *> distinctStatuses() const;
    void syncCards(const std::vector<const ProviderStatus *> &statuses);
    void applyTones();
    void fitHeight();

    UsageStore &store_;
    std::map<std::string, ProviderCardView *> cards_;
    QVBoxLayout *root_ = nullptr;
    QLabel *footer_ = nullptr;
    RefreshButton *refreshButton_ = nullptr;
    QTimer *countdownTimer_ = nullptr;
    QTimer *openRefreshTimer_ = nullptr;
    std::vector<NotificationCenter::Token> observers_;
};
