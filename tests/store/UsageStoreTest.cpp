#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <limits>

#include "core/Clock.h"
#include "core/NotificationCenter.h"
#include "core/Prefs.h"
#include "core/Workers.h"
#include "platform/MainQueue.h"
#include "store/Fakes.h"
#include "store/Notifier.h"
#include "store/ReadingsLog.h"
#include "store/UsageStore.h"
#include "support/TempHome.h"

using namespace std::chrono_literals;

namespace {
// One status with one group of windows named "<provider>.<account>.<window>".
ProviderStatus status(const std::string& provider, const std::string& account,
                      std::vector<std::pair<std::string, double>> windows,
                      std::optional<std::string> label = std::nullopt, ConnectionState state = ConnectionState::ok) {
    LimitGroup group;
    for (const auto& [name, percent] : windows)
        group.windows.push_back(LimitWindow{provider + "." + account + "." + name, "window.5h", percent, std::nullopt,
                                            300, std::nullopt, std::nullopt});
    return ProviderStatus{provider,
                          account,
                          label,
                          {group},
                          std::nullopt,
                          StatusSource::live,
                          TimePoint(std::chrono::seconds(1767225600)),
                          state,
                          std::nullopt};
}

std::vector<std::string> accounts(const std::vector<ProviderStatus>& list) {
    std::vector<std::string> out;
    for (const auto& s : list)
        out.push_back(s.providerID + "/" + s.accountID);
    return out;
}

std::optional<std::vector<ProviderStatus>> cached() {
    auto data = Prefs::data(Prefs::Keys::cachedStatusJSON);
    return data ? ModelJSON::decodeCache(*data) : std::nullopt;
}

// The first word of a thread's /proc entry for the system call it is in: its number while the
// thread sleeps in one (a thread reading its own entry sees the read), "running" while it runs,
// empty when the kernel does not tell.
std::string syscallWord(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    std::string word;
    in >> word;
    return word;
}

// Whether a thread of this process sleeps on a futex (a mutex or a condition variable).
bool waitsOnFutex(pid_t tid) { return syscallWord(tid) == std::to_string(SYS_futex); }

class UsageStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        Prefs::registerDefaults();
        codex->setAnswer({status("codex", "a", {{"5h", 40}})});
        claude->setAnswer({status("claude", "x", {{"5h", 10}}), status("claude", "y", {{"5h", 20}})});
        for (const auto& name : {NotificationCenter::usageRefreshStateChanged(), NotificationCenter::usageDidUpdate()})
            tokens.push_back(NotificationCenter::addObserver(name, [this, name] { logBroadcast(name); }));
    }
    void TearDown() override {
        store.reset();
        // A fetch left waiting would hold up the home's teardown, which waits for every worker.
        codex->release();
        claude->release();
        for (auto t : tokens)
            NotificationCenter::removeObserver(t);
    }

    void makeStore(std::shared_ptr<Notifier> notifier = nullptr,
                   std::function<bool(std::function<void()>)> startWorker = &Workers::start,
                   std::shared_ptr<ReadingsLog> readings = nullptr) {
        UsageStore::Services services;
        services.readings = std::move(readings);
        services.startWorker = std::move(startWorker);
        services.mainQueue = queue;
        services.timers = timers.factory();
        services.wake = wake;
        services.notifier = std::move(notifier);
        services.batch = batch;
        claude->onForget = [this] {
            ++throttleResets;
            forgetSaw = {log.size(), codex->started() + claude->started()};
        };
        store = std::make_unique<UsageStore>(std::vector<std::shared_ptr<UsageProvider>>{codex, claude},
                                             std::move(services));
    }

    // Lets both fetches return and applies the results on the main thread.
    void complete() {
        codex->release();
        claude->release();
        ASSERT_TRUE(queue->runNext(30s));
        ASSERT_FALSE(store->isRefreshing());
    }

    // What each broadcast saw: the refreshing flag, the store's highest percentage and the cached one.
    void logBroadcast(const std::string& name) {
        std::string entry = name == NotificationCenter::usageDidUpdate() ? "update" : "state";
        if (!store)
            entry += " (no store)";
        else {
            auto c = cached();
            double cachedMax = 0;
            for (const auto& s : c.value_or(std::vector<ProviderStatus>{}))
                for (const auto& w : s.allWindows())
                    cachedMax = std::max(cachedMax, w.usedPercent.value_or(0));
            entry += std::string(store->isRefreshing() ? " on" : " off") +
                     " max=" + std::to_string(int(store->maxUsedPercent())) +
                     " cached=" + std::to_string(int(cachedMax));
        }
        log.push_back(entry);
    }

    TempHome home;
    std::shared_ptr<LoopMainQueue> queue = std::make_shared<LoopMainQueue>();
    std::shared_ptr<GatedProvider> codex = std::make_shared<GatedProvider>("codex", "ChatGPT \u00B7 Codex");
    std::shared_ptr<GatedProvider> claude = std::make_shared<GatedProvider>("claude", "Claude");
    ManualTimers timers;
    std::shared_ptr<ManualWakeSource> wake = std::make_shared<ManualWakeSource>();
    int throttleResets = 0;
    // The broadcasts posted and the fetches started when Claude was last asked to forget.
    std::pair<size_t, int> forgetSaw;
    std::vector<std::string> log;
    std::vector<NotificationCenter::Token> tokens;
    std::function<std::shared_ptr<void>()> batch;
    std::unique_ptr<UsageStore> store;
};
} // namespace

TEST_F(UsageStoreTest, ARefreshHoldsOneBatchOfRequestsUntilItsLastFetchReturns) {
    int opened = 0;
    std::weak_ptr<void> held;
    batch = [&] {
        ++opened;
        auto hold = std::make_shared<int>(0);
        held = hold;
        return hold;
    };
    makeStore();
    EXPECT_EQ(opened, 0) << "no batch before a refresh";
    store->refresh(false);
    EXPECT_EQ(opened, 1);
    EXPECT_FALSE(held.expired());
    claude->release();
    claude->waitFinished(1);
    EXPECT_FALSE(held.expired()) << "Codex still fetches in the batch";
    codex->release();
    ASSERT_TRUE(queue->runNext(30s));
    EXPECT_TRUE(held.expired()) << "let go before the results are applied";
    store->refresh(false);
    EXPECT_EQ(opened, 2) << "one batch a refresh";
    complete();
    EXPECT_TRUE(held.expired());
}

TEST_F(UsageStoreTest, ClaudeFinishingFirstStillListsCodexFirst) {
    makeStore();
    store->refresh(false);
    claude->release();
    claude->waitFinished(1);
    EXPECT_EQ(queue->pendingCount(), 0u) << "results are applied only when every provider answered";
    EXPECT_TRUE(store->isRefreshing());
    codex->release();
    ASSERT_TRUE(queue->runNext(30s));
    EXPECT_EQ(accounts(store->statuses()), (std::vector<std::string>{"codex/a", "claude/x", "claude/y"}));
    EXPECT_EQ(accounts(*cached()), accounts(store->statuses()));
}

TEST_F(UsageStoreTest, RefreshWhileOneRunsDoesNothing) {
    makeStore();
    store->refresh(false);
    ASSERT_EQ(log.size(), 1u);
    store->refresh(true);
    store->refresh(false);
    EXPECT_EQ(log.size(), 1u) << "nothing posted for the dropped requests";
    EXPECT_EQ(throttleResets, 0) << "a dropped manual refresh leaves the Claude throttle alone";
    complete();
    EXPECT_EQ(codex->started(), 1);
    EXPECT_EQ(claude->started(), 1);
    EXPECT_EQ(queue->runPending(), 0u) << "the dropped requests were not queued";

    log.clear();
    store->refresh(true);
    EXPECT_EQ(throttleResets, 1);
    EXPECT_EQ(codex->forgets, 1);
    EXPECT_EQ(forgetSaw, (std::pair<size_t, int>{1, 2})) << "broadcast first, then the hooks, then the fetches";
    complete();
    EXPECT_EQ(codex->started(), 2);
}

TEST_F(UsageStoreTest, BroadcastsComeInOrderAfterStatusesAndCacheAndBeforeAnnouncements) {
    ASSERT_TRUE(Prefs::setBool(Prefs::Keys::notifyOnReset, true));
    auto notifications = std::make_shared<RecordingNotifications>(true);
    notifications->onPost = [this](const RecordingNotifications::Posted& p) { log.push_back("post " + p.identifier); };
    auto sound = std::make_shared<RecordingSound>();
    makeStore(std::make_shared<Notifier>(notifications, sound));

    codex->setAnswer({status("codex", "a", {{"5h", 95}})});
    store->refresh(false);
    complete();
    codex->setAnswer({status("codex", "a", {{"5h", 3}})});
    claude->setAnswer({});
    log.clear();
    store->refresh(false);
    complete();

    EXPECT_EQ(log, (std::vector<std::string>{"state on max=95 cached=95", "state off max=3 cached=3",
                                             "update off max=3 cached=3", "post reset.codex.a.5h"}));
    EXPECT_EQ(sound->played(), (std::vector<std::string>{"Glass"}));
}

TEST_F(UsageStoreTest, ProviderAnsweringNothingLeavesNoStatusOfIt) {
    makeStore();
    store->refresh(false);
    complete();
    ASSERT_EQ(store->statuses().size(), 3u);
    claude->setAnswer({});
    store->refresh(false);
    complete();
    EXPECT_EQ(accounts(store->statuses()), (std::vector<std::string>{"codex/a"}));
    EXPECT_EQ(accounts(*cached()), (std::vector<std::string>{"codex/a"}));
}

TEST_F(UsageStoreTest, NextStoreShowsTheCacheAtCreationWithoutPosting) {
    makeStore();
    store->refresh(false);
    complete();
    const auto written = store->statuses();
    store.reset();
    log.clear();

    makeStore();
    EXPECT_EQ(store->statuses(), written);
    EXPECT_FALSE(store->isRefreshing());
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(codex->started(), 1) << "creation does not refresh";
}

TEST_F(UsageStoreTest, UnwritableStatusesRemoveTheCache) {
    // 2026-01-01T00:00:00Z, 788918400 seconds after 2001-01-01.
    Clock::setSource([] { return TimePoint(std::chrono::seconds(1767225600)); });
    makeStore();
    store->refresh(false);
    complete();
    Clock::setSource({});
    ASSERT_TRUE(Prefs::contains(Prefs::Keys::cachedStatusJSON));
    EXPECT_EQ(Prefs::integer(Prefs::Keys::cachedStatusDate), 788918400) << "the cache is dated by the clock";

    claude->setAnswer({status("claude", "x", {{"5h", std::numeric_limits<double>::quiet_NaN()}})});
    store->refresh(false);
    complete();
    EXPECT_EQ(store->statuses().size(), 2u) << "the statuses are still shown";
    EXPECT_FALSE(Prefs::contains(Prefs::Keys::cachedStatusJSON));
    EXPECT_FALSE(Prefs::contains(Prefs::Keys::cachedStatusDate));
    store.reset();
    makeStore();
    EXPECT_TRUE(store->statuses().empty());
}

TEST_F(UsageStoreTest, UnreadableCacheStartsEmpty) {
    ASSERT_TRUE(Prefs::setData(Prefs::Keys::cachedStatusJSON, "[{\"providerID\":"));
    makeStore();
    EXPECT_TRUE(store->statuses().empty());
}

TEST_F(UsageStoreTest, TimerIntervalFollowsThePreference) {
    struct Case {
        std::optional<int64_t> minutes;
        std::chrono::seconds interval;
    };
    const std::vector<Case> cases = {{1, 300s}, {60, 3600s}, {std::nullopt, 900s}, {0, 300s}, {-7, 300s}};
    makeStore();
    for (const auto& c : cases) {
        if (c.minutes)
            ASSERT_TRUE(Prefs::setInteger(Prefs::Keys::refreshIntervalMinutes, *c.minutes));
        else
            ASSERT_TRUE(Prefs::remove(Prefs::Keys::refreshIntervalMinutes));
        store->restartTimer();
        const auto& latest = *timers.all().back();
        EXPECT_EQ(latest.interval, c.interval) << c.minutes.value_or(-1);
        EXPECT_EQ(latest.tolerance, 60s);
        EXPECT_EQ(timers.aliveCount(), 1u) << "the previous timer is stopped";
    }
}

TEST_F(UsageStoreTest, TimerFiringRefreshesUnlessOneRuns) {
    makeStore();
    timers.fire();
    EXPECT_TRUE(store->isRefreshing());
    timers.fire();
    EXPECT_EQ(log.size(), 1u);
    complete();
    EXPECT_EQ(codex->started(), 1);
    EXPECT_EQ(throttleResets, 0);
    store.reset();
    EXPECT_EQ(timers.aliveCount(), 0u);
}

TEST_F(UsageStoreTest, WakeStartsExactlyOneNonManualRefresh) {
    makeStore();
    wake->wake();
    wake->wake();
    EXPECT_EQ(log.size(), 1u);
    complete();
    EXPECT_EQ(codex->started(), 1);
    EXPECT_EQ(claude->started(), 1);
    EXPECT_EQ(throttleResets, 0);
    EXPECT_EQ(queue->runPending(), 0u);
    store.reset();
    EXPECT_FALSE(wake->hasHandler()) << "a gone store hears no wakes";
}

TEST_F(UsageStoreTest, ResultsArrivingAfterTheStoreIsGoneAreDropped) {
    makeStore();
    store->refresh(false);
    codex->release();
    claude->release();
    codex->waitFinished(1);
    claude->waitFinished(1);
    store.reset();
    ASSERT_TRUE(queue->runNext(30s));
    EXPECT_EQ(log.size(), 1u);
    EXPECT_FALSE(Prefs::contains(Prefs::Keys::cachedStatusJSON));
}

TEST_F(UsageStoreTest, AProviderWhoseWorkerCannotStartAnswersNothing) {
    int calls = 0;
    // No thread for the first provider: the refresh still completes, with the other's statuses.
    makeStore(nullptr, [&calls](std::function<void()> work) { return ++calls > 1 && Workers::start(std::move(work)); });
    store->refresh(false);
    claude->release();
    ASSERT_TRUE(queue->runNext(30s));
    EXPECT_FALSE(store->isRefreshing());
    EXPECT_EQ(codex->started(), 0);
    EXPECT_EQ(accounts(store->statuses()), (std::vector<std::string>{"claude/x", "claude/y"}));
    EXPECT_EQ(log, (std::vector<std::string>{"state on max=0 cached=0", "state off max=20 cached=20",
                                             "update off max=20 cached=20"}));
}

TEST_F(UsageStoreTest, TheEnvironmentChangesOnlyOnceAGoneStoresFetchesAreDone) {
    makeStore();
    store->refresh(false);
    store.reset();
    const pid_t testThread = ::gettid();
    ASSERT_NE(syscallWord(testThread), "") << "no /proc/self/task/<tid>/syscall to watch";
    // The fetches outlive their store. They are let go only once this thread sleeps in the change
    // of the environment, waiting for them; a change that did not wait would be made while they
    // still run, and is caught both here and by the counts below.
    std::atomic<bool> changed{false};
    std::atomic<bool> changedBeforeRelease{false};
    std::atomic<bool> neverWaited{false};
    std::thread releaser([&] {
        const auto deadline = std::chrono::steady_clock::now() + 60s; // against a hang only
        while (!changed && !waitsOnFutex(testThread)) {
            if (std::chrono::steady_clock::now() > deadline) {
                neverWaited = true;
                break;
            }
            std::this_thread::sleep_for(1ms);
        }
        changedBeforeRelease = changed.load();
        codex->release();
        claude->release();
    });
    home.setEnv("GAUGELET_TEST_MARKER", "1");
    changed = true;
    EXPECT_EQ(codex->finished(), 1);
    EXPECT_EQ(claude->finished(), 1);
    releaser.join();
    EXPECT_FALSE(changedBeforeRelease) << "the environment changed while the fetches still ran";
    EXPECT_FALSE(neverWaited);
}

TEST(UsageStoreSummaries, HighestPercentAndTooltip) {
    struct Case {
        const char* what;
        std::vector<ProviderStatus> statuses;
        double max;
        std::string tooltip;
    };
    const std::vector<Case> cases = {
        {"nothing", {}, 0, ""},
        {"several accounts",
         {status("codex", "a", {{"5h", 42.4}, {"week", 12}}), status("claude", "a", {{"5h", 10}}, "a"),
          status("claude", "b", {{"5h", 87.5}}, "b")},
         87.5,
         "Codex 42% \u00B7 Claude a 10% \u00B7 Claude b 88%"},
        {"single labelled Claude", {status("claude", "a", {{"5h", 87.5}}, "a")}, 87.5, "Claude 88%"},
        {"no percentages", {status("codex", "a", {})}, 0, ""},
        {"any state counts",
         {status("codex", "a", {}), status("claude", "a", {{"5h", 100.5}}, std::nullopt, ConnectionState::rateLimited)},
         100.5,
         "Claude 101%"},
    };
    for (const auto& c : cases) {
        TempHome home;
        ASSERT_TRUE(Prefs::setData(Prefs::Keys::cachedStatusJSON, *ModelJSON::encodeCache(c.statuses)));
        UsageStore::Services services;
        services.mainQueue = std::make_shared<LoopMainQueue>();
        UsageStore store({std::make_shared<GatedProvider>("codex", "ChatGPT \u00B7 Codex")}, services);
        EXPECT_DOUBLE_EQ(store.maxUsedPercent(), c.max) << c.what;
        EXPECT_EQ(store.tooltipSummary(), c.tooltip) << c.what;
    }
}

// Each completed refresh adds the readings it read, dated when each figure was read, to memory at
// once and to the readings file in the background; an answer served again adds nothing.
TEST_F(UsageStoreTest, EachRefreshAddsTheReadingsItRead) {
    TimePoint now = std::chrono::system_clock::from_time_t(1'800'000'000);
    Clock::setSource([&] { return now; });
    auto readings = std::make_shared<ReadingsLog>(ReadingsLog::defaultPath(), now);
    makeStore(nullptr, &Workers::start, readings);
    store->refresh(false);
    complete();
    const TimePoint first = now;
    now += 5min;
    ProviderStatus fresh = status("codex", "a", {{"5h", 45}});
    fresh.lastUpdated = now - 1s;
    codex->setAnswer({fresh});
    store->refresh(false);
    complete();
    Clock::setSource({});

    const auto series = readings->series("codex.a.5h");
    ASSERT_EQ(series.size(), 2u);
    EXPECT_EQ(series[0].percent, 40);
    EXPECT_EQ(series[1].percent, 45);
    EXPECT_EQ(series[1].at, now - 1s);
    // Claude's answers were the same both times, as a throttled provider serves its last one.
    const auto claude = readings->series("claude.y.5h");
    ASSERT_EQ(claude.size(), 1u);
    EXPECT_EQ(claude[0].at, status("claude", "y", {}).lastUpdated);
    EXPECT_LT(claude[0].at, first);
    EXPECT_EQ(store->readings(), readings.get());
    readings->waitIdle();
    EXPECT_EQ(ReadingsLog::readFile(ReadingsLog::defaultPath()).size(), 4u);
}
