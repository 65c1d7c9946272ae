#pragma once
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QWidget>

#include "core/NotificationCenter.h"

class Notifier;
class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class UsageStore;

// The settings window: launch at login, refresh interval, each provider's consent to read its
// credential (for those that need one) and whether it is shown,
// notification on reset, automatic update, the interface language and the percentage beside the
// tray icon, above the version and the licence. Every control writes its preference at once and
// does what the new value needs; there is no OK button. The window is built on first show() and
// kept; closing it only hides it.
class SettingsWindowController : public QObject {
    Q_OBJECT
public:
    static constexpr std::array<int, 4> kRefreshChoices{5, 15, 30, 60};

    // `checkForUpdate` starts one update check without blocking the caller.
    SettingsWindowController(UsageStore& store, std::shared_ptr<Notifier> notifier,
                             std::function<void()> checkForUpdate);
    ~SettingsWindowController() override;

    // Builds the window if needed, loads every control from the preferences and the login
    // item's real status, centres the window and brings it to the front, on Wayland with the
    // tray host's `activationToken` for the click that asked for it (see WindowActivation).
    void show(const QString& activationToken = {});
    // The window once built, else null.
    QWidget* window() const { return window_; }

private:
    void buildWindow();
    void relabel();
    void syncFromState();
    void setHintVisible(bool visible);

    void loginChanged(bool on);
    void refreshIntervalChanged(int index);
    void consentChanged(const std::string& providerID, bool on);
    void shownChanged(const std::string& providerID, bool on);
    void notifyChanged(bool on);
    void warnAheadChanged(bool on);
    void autoUpdateChanged(bool on);
    void languageChanged(int index);
    void percentChanged(bool on);

    UsageStore& store_;
    std::shared_ptr<Notifier> notifier_;
    std::function<void()> checkForUpdate_;
    NotificationCenter::Token languageObserver_ = 0;

    QPointer<QWidget> window_;
    QLabel* loginLabel_ = nullptr;
    QCheckBox* loginSwitch_ = nullptr;
    QLabel* loginHint_ = nullptr;
    QLabel* refreshLabel_ = nullptr;
    QComboBox* refreshPopup_ = nullptr;
    struct ProviderRows {
        std::string id;
        QLabel* consentLabel = nullptr; // the consent row's widgets: null when none is needed
        QCheckBox* consentSwitch = nullptr;
        QLabel* consentHint = nullptr;
        QCheckBox* showSwitch = nullptr;
    };
    std::vector<ProviderRows> providerRows_; // in registry order
    QLabel* providersLabel_ = nullptr;
    QLabel* notifyLabel_ = nullptr;
    QCheckBox* notifySwitch_ = nullptr;
    QLabel* notifyHint_ = nullptr;
    QLabel* warnLabel_ = nullptr;
    QCheckBox* warnSwitch_ = nullptr;
    QLabel* warnHint_ = nullptr;
    QLabel* updateLabel_ = nullptr;
    QCheckBox* updateSwitch_ = nullptr;
    QLabel* updateHint_ = nullptr;
    QLabel* languageLabel_ = nullptr;
    QComboBox* languagePopup_ = nullptr;
    QLabel* percentLabel_ = nullptr;
    QCheckBox* percentSwitch_ = nullptr;
    QLabel* aboutLabel_ = nullptr; // the version and the licence
};
