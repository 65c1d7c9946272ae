#include "ui/app/AppDelegate.h"

#include <QCoreApplication>
#include <QPointer>

#include "core/Clock.h"
#include "core/Prefs.h"
#include "core/Workers.h"
#include "platform/HttpClient.h"
#include "platform/LoginItem.h"
#include "platform/WakeSource.h"
#include "providers/ProviderRegistry.h"
#include "store/Notifier.h"
#include "store/ReadingsLog.h"
#include "store/UsageStore.h"
#include "ui/app/QtMainQueue.h"
#include "ui/app/QtScheduler.h"
#include "ui/app/QtTimer.h"
#include "ui/app/SettingsWindowController.h"
#include "ui/app/StatusItemController.h"
#include "ui/app/WelcomeWindowController.h"
#include "update/Updater.h"

AppDelegate::AppDelegate(PlatformServices services)
    : services_(std::move(services)), mainQueue_(std::make_shared<QtMainQueue>()) {}

AppDelegate::~AppDelegate() = default;

void AppDelegate::applicationDidFinishLaunching() {
    Prefs::registerDefaults();
    if (Prefs::string(Prefs::Keys::appLanguage)) {
        start();
        return;
    }
    QPointer<AppDelegate> self(this);
    welcomeController_ = std::make_unique<WelcomeWindowController>([self] {
        // The first run makes the application a login item; the result is not checked.
        LoginItem::set(true);
        if (!self)
            return;
        self->start();
        // Released after the button's handler has returned, not from inside it.
        QMetaObject::invokeMethod(
            self.data(),
            [self] {
                if (self)
                    self->welcomeController_.reset();
            },
            Qt::QueuedConnection);
    });
    welcomeController_->show();
}

void AppDelegate::showFromAnotherStart() {
    if (welcomeController_)
        welcomeController_->show();
    else if (statusController_)
        statusController_->showFromAnotherStart();
}

void AppDelegate::start() {
    if (store_)
        return;

    if (Prefs::boolean(Prefs::Keys::launchAtLogin) && !LoginItem::isEnabled())
        LoginItem::set(true);

    notifier_ = std::make_shared<Notifier>(services_.notifications, services_.sound);
    notifier_->requestAuthorizationIfNeeded();

    std::vector<std::shared_ptr<UsageProvider>> providers = ProviderRegistry::makeProviders(services_);
    UsageStore::Services storeServices;
    storeServices.mainQueue = mainQueue_;
    storeServices.timers = QtTimer::factory();
    if (services_.makeWakeSource)
        storeServices.wake = services_.makeWakeSource(mainQueue_);
    storeServices.notifier = notifier_;
    storeServices.readings = std::make_shared<ReadingsLog>(ReadingsLog::defaultPath(), Clock::now());
    // The requests of one refresh share one request helper.
    storeServices.batch = [http = services_.http] { return http ? http->batch() : nullptr; };
    store_ = std::make_unique<UsageStore>(std::move(providers), std::move(storeServices));

    statusController_ = std::make_unique<StatusItemController>(*store_);
    settingsController_ =
        std::make_unique<SettingsWindowController>(*store_, notifier_, [this] { checkForUpdateInBackground(); });
    QPointer<SettingsWindowController> settings(settingsController_.get());
    statusController_->onOpenSettings = [settings](const QString& activationToken) {
        if (settings)
            settings->show(activationToken);
    };

    store_->refresh(false);

    updater_ = std::make_shared<Updater>(services_.http, mainBundle());
    updater_->setShouldPostpone(statusController_->popoverVisibleReader());
    std::weak_ptr<QtMainQueue> queue = mainQueue_;
    updater_->setQuitHandler([queue] {
        if (auto q = queue.lock())
            q->post([] { QCoreApplication::quit(); });
    });
    scheduler_ = std::make_unique<QtScheduler>();
    updater_->start(*scheduler_);
}

void AppDelegate::checkForUpdateInBackground() {
    // A check blocks on the network and the install tools, so it gets a thread of its own;
    // the updater lets only one check run at a time.
    if (auto updater = updater_)
        Workers::start([updater] { updater->checkAndInstall(false); });
}
