#pragma once
#include <cstdint>
#include <functional>
#include <string>

// A small in-process broadcast: observers of a name are called synchronously, on the posting
// thread, in the order they were added. No sender, no payload.
namespace NotificationCenter {
using Token = uint64_t;

inline constexpr const char* kAppIdentifier = "com.velmora.gaugelet";
// "com.velmora.gaugelet.languageDidChange" and the store's two names.
std::string languageDidChange();
// The "show percentage beside the icon" setting changed.
std::string trayLabelDidChange();
std::string usageDidUpdate();
std::string usageRefreshStateChanged();

Token addObserver(const std::string& name, std::function<void()> callback);
void removeObserver(Token token);
void post(const std::string& name);
} // namespace NotificationCenter
