#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/UsageProvider.h"
#include "platform/NotificationBackend.h"
#include "platform/RepeatingTimer.h"
#include "platform/SoundPlayer.h"
#include "platform/WakeSource.h"

// Deterministic stand-ins for the store's seams: timers fired by hand, wakes announced by hand,
// providers whose answers the test releases, and backends that record what they were asked.

// Timers that never fire on their own.
class ManualTimers {
public:
    struct Timer {
        std::chrono::seconds interval{};
        std::chrono::seconds tolerance{};
        std::function<void()> fire;
        bool alive = true;
    };

    RepeatingTimer::Factory factory() {
        return [this](std::chrono::seconds interval, std::chrono::seconds tolerance, std::function<void()> fire) {
            auto t = std::make_shared<Timer>(Timer{interval, tolerance, std::move(fire), true});
            timers_.push_back(t);
            return std::unique_ptr<RepeatingTimer>(std::make_unique<Handle>(t));
        };
    }

    const std::vector<std::shared_ptr<Timer>>& all() const { return timers_; }
    size_t aliveCount() const {
        size_t n = 0;
        for (const auto& t : timers_)
            n += t->alive ? 1 : 0;
        return n;
    }
    // Fires every live timer once, as the event loop would.
    void fire() {
        for (const auto& t : std::vector(timers_))
            if (t->alive)
                t->fire();
    }

private:
    struct Handle final : RepeatingTimer {
        explicit Handle(std::shared_ptr<Timer> t) : timer(std::move(t)) {}
        ~Handle() override { timer->alive = false; }
        std::shared_ptr<Timer> timer;
    };
    std::vector<std::shared_ptr<Timer>> timers_;
};

class ManualWakeSource final : public WakeSource {
public:
    void setHandler(std::function<void()> onWake) override { handler_ = std::move(onWake); }
    // A wake, delivered on the main thread (the test's thread).
    void wake() {
        if (handler_)
            handler_();
    }
    bool hasHandler() const { return static_cast<bool>(handler_); }

private:
    std::function<void()> handler_;
};

// A provider whose fetchAll() blocks until the test releases it, then returns `answer`.
class GatedProvider final : public UsageProvider {
public:
    GatedProvider(std::string id, std::string name) : id_(std::move(id)), name_(std::move(name)) {}

    std::string id() const override { return id_; }
    std::string displayName() const override { return name_; }

    void forgetRecentAnswers() override {
        ++forgets;
        if (onForget)
            onForget();
    }
    std::vector<ProviderStatus> fetchAll() override {
        std::unique_lock lock(mutex_);
        ++started_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_ > finished_; });
        ++finished_;
        changed_.notify_all();
        return answer_;
    }

    void setAnswer(std::vector<ProviderStatus> answer) {
        std::lock_guard lock(mutex_);
        answer_ = std::move(answer);
    }
    // Lets one fetch (running or future) return.
    void release() {
        std::lock_guard lock(mutex_);
        ++released_;
        changed_.notify_all();
    }
    // Waits until `n` fetches have returned in total.
    void waitFinished(int n) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return finished_ >= n; });
    }
    // Manual refreshes that asked this provider to forget its recent answers.
    std::atomic<int> forgets{0};
    std::function<void()> onForget;
    int started() const {
        std::lock_guard lock(mutex_);
        return started_;
    }
    int finished() const {
        std::lock_guard lock(mutex_);
        return finished_;
    }

private:
    const std::string id_, name_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<ProviderStatus> answer_;
    int started_ = 0, released_ = 0, finished_ = 0;
};

class RecordingNotifications final : public NotificationBackend {
public:
    struct Posted {
        std::string identifier, title, body;
        bool operator==(const Posted&) const = default;
    };
    explicit RecordingNotifications(bool available) : available_(available) {}

    bool available() override { return available_; }
    void requestAuthorization(std::function<void(bool)> completion) override {
        ++authorizationRequests;
        completion(true);
    }
    void post(const std::string& identifier, const std::string& title, const std::string& body) override {
        posted.push_back({identifier, title, body});
        if (onPost)
            onPost(posted.back());
    }
    void flush() override {}

    std::vector<Posted> posted;
    std::function<void(const Posted&)> onPost;
    int authorizationRequests = 0;

private:
    bool available_;
};

class RecordingSound final : public SoundPlayer {
public:
    void play(const std::string& name) override {
        std::lock_guard lock(mutex_);
        played_.push_back(name);
    }
    void flush() override {}
    std::vector<std::string> played() const {
        std::lock_guard lock(mutex_);
        return played_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> played_;
};
