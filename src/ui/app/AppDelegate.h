#pragma once
#include <memory>

#include <QObject>

#include "platform/Services.h"

class Notifier;
class QtMainQueue;
class QtScheduler;
class SettingsWindowController;
class StatusItemController;
class Updater;
class UsageStore;
class WelcomeWindowController;

// Owns the long-lived objects of the tray interface and starts them: on a first run (no
// interface language chosen yet) after the welcome window, otherwise at once.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    explicit AppDelegate(PlatformServices services);
    ~AppDelegate() override;

    // Called once, with the event loop about to run.
    void applicationDidFinishLaunching();
    // A second start of the application: brings the welcome window to the front during the
    // first run, else shows the panel.
    void showFromAnotherStart();

    UsageStore* store() const { return store_.get(); }
    StatusItemController* statusController() const { return statusController_.get(); }
    SettingsWindowController* settingsController() const { return settingsController_.get(); }
    WelcomeWindowController* welcomeController() const { return welcomeController_.get(); }

private:
    void start();
    void checkForUpdateInBackground();

    PlatformServices services_;
    std::shared_ptr<QtMainQueue> mainQueue_;
    std::shared_ptr<Notifier> notifier_;
    std::unique_ptr<UsageStore> store_;
    std::unique_ptr<StatusItemController> statusController_;
    std::unique_ptr<SettingsWindowController> settingsController_;
    std::unique_ptr<WelcomeWindowController> welcomeController_;
    std::unique_ptr<QtScheduler> scheduler_;
    std::shared_ptr<Updater> updater_;
};
