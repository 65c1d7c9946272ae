#include "platform/HttpClient.h"
#include "platform/Services.h"

PlatformServices makePlatformServices() {
    PlatformServices s;
    s.http = makeDefaultHttpClient();
    return s;
}
