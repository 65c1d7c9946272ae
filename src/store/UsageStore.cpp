#include "store/UsageStore.h"

#include <algorithm>
#include <mutex>

#include "core/Clock.h"
#include "core/Dates.h"
#include "core/Format.h"
#include "core/NotificationCenter.h"
#include "core/Prefs.h"
#include "core/UsageSummary.h"
#include "core/Workers.h"
#include "platform/MainQueue.h"
#include "platform/WakeSource.h"
#include "store/Notifier.h"
#include "store/ReadingsLog.h"
#include "store/UsageHistory.h"

namespace {
// The fetches of one refresh: each worker fills its own slot; the last one to finish hands the
// whole set to the main thread.
struct Round {
    std::mutex mutex;
    std::vector<std::vector<ProviderStatus>> results;
    size_t remaining = 0;
    std::shared_ptr<void> batch; // let go when the last fetch returns
};
} // namespace

UsageStore::UsageStore(std::vector<std::shared_ptr<UsageProvider>> providers, Services services)
    : providers_(std::move(providers)), services_(std::move(services)) {
    loadCache();
    if (services_.wake) {
        std::weak_ptr<UsageStore*> weak = self_;
        services_.wake->setHandler([weak] {
            if (auto s = weak.lock())
                (*s)->refresh(false);
        });
    }
    restartTimer();
}

UsageStore::~UsageStore() {
    if (services_.wake)
        services_.wake->setHandler({});
    // A refresh still fetching keeps only what it shares with its workers and finds the store
    // gone when its results arrive.
}

void UsageStore::refresh(bool manual) {
    if (refreshing_)
        return;
    refreshing_ = true;
    NotificationCenter::post(NotificationCenter::usageRefreshStateChanged());
    if (manual)
        for (auto& provider : providers_)
            provider->forgetRecentAnswers();

    auto round = std::make_shared<Round>();
    round->results.resize(providers_.size());
    round->remaining = providers_.size();
    if (services_.batch)
        round->batch = services_.batch();
    std::weak_ptr<UsageStore*> weak = self_;
    auto queue = services_.mainQueue;
    auto finish = [weak, queue](const std::shared_ptr<Round>& r) {
        // Provider order, whatever order the fetches finished in.
        std::vector<ProviderStatus> list;
        for (auto& part : r->results)
            std::move(part.begin(), part.end(), std::back_inserter(list));
        queue->post([weak, list = std::move(list)]() mutable {
            if (auto s = weak.lock())
                (*s)->apply(std::move(list));
        });
    };
    if (providers_.empty()) {
        finish(round);
        return;
    }
    for (size_t i = 0; i < providers_.size(); ++i) {
        // Each fetch fills its provider's slot; the last one to finish hands the set over.
        auto deliver = [round, i, finish](std::vector<ProviderStatus> statuses) {
            bool last = false;
            std::shared_ptr<void> batch;
            {
                std::lock_guard lock(round->mutex);
                round->results[i] = std::move(statuses);
                last = --round->remaining == 0;
                if (last)
                    batch = std::move(round->batch);
            }
            batch.reset();
            if (last)
                finish(round);
        };
        const bool started = services_.startWorker && services_.startWorker([provider = providers_[i], deliver] {
            std::vector<ProviderStatus> statuses;
            try {
                statuses = provider->fetchAll();
            } catch (...) {
                // Providers report problems in their statuses; one that breaks that promise
                // must not leave the store refreshing for ever.
            }
            deliver(std::move(statuses));
        });
        // A provider whose worker cannot start has nothing to say this time.
        if (!started)
            deliver({});
    }
}

void UsageStore::apply(std::vector<ProviderStatus> list) {
    auto events = UsageHistory::record(list);
    const TimePoint now = Clock::now();
    if (services_.readings)
        services_.readings->add(list, now);
    statuses_ = std::move(list);
    saveCache();
    lastRefresh_ = now;
    refreshing_ = false;
    NotificationCenter::post(NotificationCenter::usageRefreshStateChanged());
    NotificationCenter::post(NotificationCenter::usageDidUpdate());
    if (services_.notifier) {
        services_.notifier->announce(events, providerNames());
        if (services_.readings)
            services_.notifier->warnAhead(statuses_, *services_.readings, providerNames(), now);
    }
}

std::chrono::seconds UsageStore::refreshInterval() {
    const int64_t minutes = std::clamp(Prefs::integer(Prefs::Keys::refreshIntervalMinutes), kMinimumIntervalMinutes,
                                       kMaximumIntervalMinutes);
    return std::chrono::seconds(minutes * 60);
}

void UsageStore::restartTimer() {
    backgroundTimer_.reset();
    if (!services_.timers)
        return;
    std::weak_ptr<UsageStore*> weak = self_;
    backgroundTimer_ = services_.timers(refreshInterval(), kTimerTolerance, [weak] {
        if (auto s = weak.lock(); s && !(*s)->refreshing_)
            (*s)->refresh(false);
    });
}

void UsageStore::loadCache() {
    if (auto data = Prefs::data(Prefs::Keys::cachedStatusJSON))
        if (auto list = ModelJSON::decodeCache(*data))
            statuses_ = std::move(*list);
}

void UsageStore::saveCache() {
    // The date goes first: a reader between the two writes then sees the previous figures marked
    // fresh rather than new figures marked old.
    if (auto text = ModelJSON::encodeCache(statuses_)) {
        Prefs::setInteger(Prefs::Keys::cachedStatusDate, int64_t(Dates::toReferenceSeconds(Clock::now())));
        Prefs::setData(Prefs::Keys::cachedStatusJSON, *text);
    } else {
        Prefs::remove(Prefs::Keys::cachedStatusJSON);
        Prefs::remove(Prefs::Keys::cachedStatusDate);
    }
}

double UsageStore::maxUsedPercent() const { return UsageSummary::maxUsedPercent(statuses_); }

std::string UsageStore::tooltipSummary() const { return UsageSummary::line(statuses_); }

std::map<std::string, std::string> UsageStore::providerNames() const {
    std::map<std::string, std::string> names;
    for (const auto& p : providers_)
        names[p->id()] = p->displayName();
    return names;
}
