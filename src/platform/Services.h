#pragma once
#include <memory>

class HttpClient;
class KeychainBackend;

// The operating-system backends, built once by the platform library (makePlatformServices)
// and handed to whoever needs them. Tests fill in their own.
struct PlatformServices {
    std::shared_ptr<HttpClient> http;
    std::shared_ptr<KeychainBackend> keychain;
};

PlatformServices makePlatformServices();
