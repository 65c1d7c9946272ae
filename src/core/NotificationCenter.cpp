#include "core/NotificationCenter.h"

#include <mutex>
#include <vector>

namespace {
struct Entry {
    NotificationCenter::Token token;
    std::string name;
    std::function<void()> callback;
};
// Process-wide state is never destroyed: a fetch still running on a worker thread when the
// process exits may use it while static destructors run.
std::mutex& mutex = *new std::mutex;
std::vector<Entry>& entries = *new std::vector<Entry>;
NotificationCenter::Token nextToken = 1;
} // namespace

std::string NotificationCenter::languageDidChange() { return std::string(kAppIdentifier) + ".languageDidChange"; }
std::string NotificationCenter::trayLabelDidChange() { return std::string(kAppIdentifier) + ".trayLabelDidChange"; }
std::string NotificationCenter::usageDidUpdate() { return std::string(kAppIdentifier) + ".usageDidUpdate"; }
std::string NotificationCenter::usageRefreshStateChanged() { return std::string(kAppIdentifier) + ".refreshState"; }

NotificationCenter::Token NotificationCenter::addObserver(const std::string& name, std::function<void()> callback) {
    std::lock_guard lock(mutex);
    Token t = nextToken++;
    entries.push_back({t, name, std::move(callback)});
    return t;
}

void NotificationCenter::removeObserver(Token token) {
    std::lock_guard lock(mutex);
    std::erase_if(entries, [&](const Entry& e) { return e.token == token; });
}

void NotificationCenter::post(const std::string& name) {
    // Copy first: an observer may add or remove observers while being called.
    std::vector<std::function<void()>> targets;
    {
        std::lock_guard lock(mutex);
        for (const auto& e : entries)
            if (e.name == name)
                targets.push_back(e.callback);
    }
    for (auto& f : targets)
        f();
}
