#include "platform/BusAddress.h"
#include "platform/HttpClient.h"
#include "platform/HttpHelper.h"
#include "platform/KeychainBackend.h"
#include "platform/NotificationBackend.h"
#include "platform/Services.h"
#include "platform/SoundPlayer.h"
#include "platform/WakeSource.h"
#include "platform/linux/DBusServices.h"

PlatformServices makePlatformServices(HttpRuns http) {
    PlatformServices s;
    s.http = http == HttpRuns::inHelper ? HttpHelper::client() : makeDefaultHttpClient();
    s.keychain = makeDefaultKeychainBackend();
    s.notifications = DBusServices::notifications(DBusServices::besideExecutable(), sessionBusAddress());
    s.sound = makeCanberraSoundPlayer();
    s.makeWakeSource = [](std::shared_ptr<MainQueue> queue) {
        return DBusServices::wake(DBusServices::besideExecutable(), std::move(queue), systemBusAddress());
    };
    return s;
}

bool loadPlatformModules(std::string& why) { return DBusServices::load(DBusServices::besideExecutable(), why); }
