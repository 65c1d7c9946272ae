#pragma once
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Models.h"
#include "core/UsageProvider.h"
#include "core/Workers.h"
#include "platform/RepeatingTimer.h"

class MainQueue;
class Notifier;
class ReadingsLog;
class WakeSource;

// The one owner of the current usage data. Runs refreshes (all providers at once, on worker
// threads), keeps the statuses of the last one, caches them in the preferences under
// "cachedStatusJSON" (and the time of that write under "cachedStatusDate"), feeds them to the usage history and hands
// the detected resets to the notifier. Lives on the main thread: every member is called there, and every broadcast it
// posts (NotificationCenter::usageRefreshStateChanged, usageDidUpdate) is delivered there.
//
// At the end of a refresh, on the main thread and in this order: the usage history records the
// statuses; statuses() is replaced; the cache is written; isRefreshing() turns false;
// usageRefreshStateChanged then usageDidUpdate are posted; the resets are announced. The readings
// log takes its readings with the usage history, and the forecast warnings follow the resets.
class UsageStore {
public:
    static constexpr std::chrono::seconds kTimerTolerance{60};
    static constexpr int64_t kMinimumIntervalMinutes = 5;
    // The longest interval a millisecond timer held in a 32-bit int can run (about 24 days).
    static constexpr int64_t kMaximumIntervalMinutes = 35791;

    struct Services {
        // Required: how worker threads hand their results back to the main thread.
        std::shared_ptr<MainQueue> mainQueue;
        // Builds the refresh timer; empty means no timed refreshes.
        RepeatingTimer::Factory timers;
        // Reports wakes from sleep; null means no refresh on wake.
        std::shared_ptr<WakeSource> wake;
        // Announces resets; null means they are not announced.
        std::shared_ptr<Notifier> notifier;
        // Keeps every window's readings over time; null means none are kept (and nothing is forecast).
        std::shared_ptr<ReadingsLog> readings;
        // Starts one fetch off the main thread; false when it could not be started.
        std::function<bool(std::function<void()>)> startWorker = &Workers::start;
        // Opens a batch of requests, held from the start of a refresh until its last fetch has
        // returned (the HTTP client's batch()); empty means the fetches' requests are not grouped.
        std::function<std::shared_ptr<void>()> batch;
    };

    // `providers` in display order (Codex first, then Claude), with distinct ids. Reads the
    // cache, starts observing wakes and starts the timer; it does not refresh.
    UsageStore(std::vector<std::shared_ptr<UsageProvider>> providers, Services services);
    // A refresh still running finishes in the background; its results are dropped.
    ~UsageStore();
    UsageStore(const UsageStore&) = delete;
    UsageStore& operator=(const UsageStore&) = delete;

    // Starts a refresh unless one is running (then nothing happens and nothing is posted).
    // `manual` is true when the user asked for it; it makes every provider forget the answers
    // it would reuse (Claude's 180 seconds).
    void refresh(bool manual);

    // Recreates the refresh timer from "refreshIntervalMinutes" (below 5 counts as 5, tolerance
    // 60 seconds); call it
    // after the preference changed.
    void restartTimer();

    // The statuses of the last refresh (of the cache until one completes): the first provider's,
    // then the second's, each in the order its provider returned them.
    const std::vector<ProviderStatus>& statuses() const { return statuses_; }
    bool isRefreshing() const { return refreshing_; }
    // When the last refresh completed in this run (by Clock::now()); nothing before the first.
    std::optional<TimePoint> lastRefresh() const { return lastRefresh_; }
    // The readings over time, when the store keeps them.
    const ReadingsLog* readings() const { return services_.readings.get(); }

    // The highest used percentage of any window of any status, whatever its state or source;
    // 0 when no window has one.
    double maxUsedPercent() const;
    // One short line for the tray tooltip, e.g. "Codex 42% · Claude a 10% · Claude b 88%";
    // empty when no status has a percentage.
    std::string tooltipSummary() const;
    // Provider id -> display name, e.g. "codex" -> "ChatGPT · Codex".
    std::map<std::string, std::string> providerNames() const;

    // The timer interval that "refreshIntervalMinutes" asks for.
    static std::chrono::seconds refreshInterval();

private:
    void apply(std::vector<ProviderStatus> list);
    void loadCache();
    void saveCache();

    std::vector<std::shared_ptr<UsageProvider>> providers_;
    Services services_;
    std::vector<ProviderStatus> statuses_;
    bool refreshing_ = false;
    std::optional<TimePoint> lastRefresh_;
    std::unique_ptr<RepeatingTimer> backgroundTimer_;
    // Timer, wake and result callbacks hold this weakly and do nothing once the store is gone.
    std::shared_ptr<UsageStore*> self_ = std::make_shared<UsageStore*>(this);
};
