#pragma once
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/Forecast.h"
#include "store/UsageHistory.h"

class NotificationBackend;
class ReadingsLog;
class SoundPlayer;

// Announces the resets that one refresh detected: one user notification per window that was at
// 90 percent or more before it reset, and one short sound per announcement. Switched by the
// preference "notifyOnReset". Lives on the main thread; one instance for the whole run, shared
// by the store, the application delegate and the settings window.
class Notifier {
public:
    static constexpr double kThreshold = 90;
    static constexpr const char* kSoundName = "Glass";

    // Either backend may be null: no notifications can be posted, or no sound is played.
    Notifier(std::shared_ptr<NotificationBackend> notifications, std::shared_ptr<SoundPlayer> sound);

    // Whether notifications can be posted at all here (a notification service is reachable).
    // Asked afresh at each use.
    bool isBundled() const;

    // The answer of the last authorization request of this run; false until one was answered.
    // Safe to read from any thread.
    bool authorized() const { return authorized_->load(); }

    // Asks for permission when notifications can be posted, "notifyOnReset" is on and no
    // permission was granted yet in this run; otherwise does nothing. The answer arrives later.
    void requestAuthorizationIfNeeded();

    // `providerNames` maps provider identifiers to display names. Posts regardless of
    // authorized(): whether the user sees them is the system's decision.
    void announce(const std::vector<UsageHistory::ResetEvent>& events,
                  const std::map<std::string, std::string>& providerNames);

    // Warns, when "warnBeforeLimit" is on, of each window whose pace reaches 100 percent before
    // its reset: once per window and reset period, however many refreshes keep that forecast.
    // No sound: nothing has happened yet.
    void warnAhead(const std::vector<ProviderStatus>& statuses, const ReadingsLog& readings,
                   const std::map<std::string, std::string>& providerNames, Forecast::TimePoint now);

private:
    std::shared_ptr<NotificationBackend> notifications_;
    // Window id -> the reset that ends the period already warned of.
    std::map<std::string, Forecast::TimePoint> warned_;
    std::shared_ptr<SoundPlayer> sound_;
    // Shared with the authorization completion, which may run on another thread after we are gone.
    std::shared_ptr<std::atomic<bool>> authorized_ = std::make_shared<std::atomic<bool>>(false);
};
