#pragma once
#include <atomic>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "core/UsageProvider.h"

// Providers for the interface tests, which answer at once.

// Answers what the test set last.
class FakeProvider : public UsageProvider {
public:
    FakeProvider(std::string id, std::string name) : id_(std::move(id)), name_(std::move(name)) {}
    std::string id() const override { return id_; }
    std::string displayName() const override { return name_; }
    std::vector<ProviderStatus> fetchAll() override {
        std::lock_guard lock(mutex_);
        return next_;
    }
    void forgetRecentAnswers() override { ++forgets; }
    // Manual refreshes that asked this provider to forget its recent answers.
    std::atomic<int> forgets{0};
    void answer(std::vector<ProviderStatus> next) {
        std::lock_guard lock(mutex_);
        next_ = std::move(next);
    }

private:
    std::string id_, name_;
    std::mutex mutex_;
    std::vector<ProviderStatus> next_;
};

// One Codex status whose one window stands at `percent` (none while it is not a number), and a
// count of the fetches.
class PercentProvider : public UsageProvider {
public:
    std::atomic<double> percent{NAN};
    std::atomic<int> fetches{0};
    std::atomic<int> forgets{0};
    void forgetRecentAnswers() override { ++forgets; }
    std::string id() const override { return "codex"; }
    std::string displayName() const override { return "ChatGPT \u00B7 Codex"; }
    std::vector<ProviderStatus> fetchAll() override {
        ++fetches;
        ProviderStatus s;
        s.providerID = "codex";
        s.state = ConnectionState::ok;
        if (!std::isnan(percent.load())) {
            LimitWindow w;
            w.id = "codex.a.general.300";
            w.labelKey = "window.5h";
            w.usedPercent = percent.load();
            s.groups.push_back(LimitGroup{std::nullopt, {w}});
        }
        return {s};
    }
};
