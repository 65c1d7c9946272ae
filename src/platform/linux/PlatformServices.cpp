#include "platform/HttpClient.h"
#include "platform/KeychainBackend.h"
#include "platform/NotificationBackend.h"
#include "platform/Services.h"
#include "platform/SoundPlayer.h"
#include "platform/WakeSource.h"

PlatformServices makePlatformServices() {
    PlatformServices s;
    s.http = makeDefaultHttpClient();
    s.keychain = makeDefaultKeychainBackend();
    s.notifications = makeDBusNotificationBackend();
    s.sound = makeCanberraSoundPlayer();
    s.makeWakeSource = [](std::shared_ptr<MainQueue> queue) { return makeLogindWakeSource(std::move(queue)); };
    return s;
}
