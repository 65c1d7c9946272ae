#pragma once
#include <functional>
#include <memory>
#include <string>

class HttpClient;
class KeychainBackend;
class MainQueue;
class NotificationBackend;
class SoundPlayer;
class WakeSource;

// The operating-system backends, built once by the platform library (makePlatformServices)
// and handed to whoever needs them. Tests fill in their own.
struct PlatformServices {
    std::shared_ptr<HttpClient> http;
    std::shared_ptr<KeychainBackend> keychain;
    std::shared_ptr<NotificationBackend> notifications;
    std::shared_ptr<SoundPlayer> sound;
    // Wake reports reach the main thread through the application's main queue.
    std::function<std::shared_ptr<WakeSource>(std::shared_ptr<MainQueue>)> makeWakeSource;
};

// Where requests run: in this process (the command-line modes, which exit right away), or each in
// a short-lived helper process (the resident tray application; see HttpHelper.h).
enum class HttpRuns { inProcess, inHelper };

PlatformServices makePlatformServices(HttpRuns http = HttpRuns::inProcess);

// Opens the modules that some backends open only on first use, to prove that they load here (the
// load check of a staged update). False and the reason when one cannot be opened.
bool loadPlatformModules(std::string& why);
