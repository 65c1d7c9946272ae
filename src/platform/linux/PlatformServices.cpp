#include "platform/HttpClient.h"
#include "platform/KeychainBackend.h"
#include "platform/Services.h"

PlatformServices makePlatformServices() {
    PlatformServices s;
    s.http = makeDefaultHttpClient();
    s.keychain = makeDefaultKeychainBackend();
    return s;
}
