// What the readings over time cost the tray application: a refresh (its main-thread part, up to
// the statuses applied) and a popover render (every card with its sparklines and forecasts), each
// without readings kept (as before) and with a full readings file of 8 days at 5-minute
// intervals for 12 windows. Also times the background work: reading and compacting that file,
// and one append. Prints median microseconds.
//   forecast_cost_bench STATE_HOME [ROUNDS]
// STATE_HOME becomes XDG_STATE_HOME (and HOME, so nothing of the user's is touched).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include "core/Clock.h"
#include "core/Environment.h"
#include "core/Prefs.h"
#include "platform/MainQueue.h"
#include "store/ReadingsLog.h"
#include "store/UsageStore.h"
#include "ui/PopoverViewController.h"

using namespace std::chrono;

namespace {
// Four accounts of three windows each: 12 windows. Each answer climbs a little.
class FixedProvider final : public UsageProvider {
public:
    FixedProvider(std::string id, TimePoint* now) : id_(std::move(id)), now_(now) {}
    std::string id() const override { return id_; }
    std::string displayName() const override { return id_; }
    std::vector<ProviderStatus> fetchAll() override {
        std::vector<ProviderStatus> out;
        for (int account = 0; account < 2; ++account) {
            ProviderStatus s;
            s.providerID = id_;
            s.accountID = std::to_string(account);
            s.source = StatusSource::live;
            s.lastUpdated = *now_;
            s.state = ConnectionState::ok;
            LimitGroup g;
            for (int w = 0; w < 3; ++w) {
                LimitWindow lw;
                lw.id = id_ + "." + s.accountID + ".w" + std::to_string(w);
                lw.labelKey = "window.5h";
                lw.usedPercent = 20.0 + 10 * w + double(++calls_ % 50);
                lw.windowMinutes = w == 2 ? 10080 : 300;
                lw.resetsAt = *now_ + minutes(w == 2 ? 3000 : 120);
                g.windows.push_back(lw);
            }
            s.groups.push_back(g);
            out.push_back(s);
        }
        return out;
    }

private:
    std::string id_;
    TimePoint* now_;
    int calls_ = 0;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double micros(steady_clock::time_point from) {
    return duration<double, std::micro>(steady_clock::now() - from).count();
}

struct Figures {
    double refresh = 0;
    double render = 0;
};

// `readings`: none (as before), or the full series, held in memory as the application holds
// them once its background read is done.
Figures measure(const std::vector<ReadingsLog::Entry>* readings, int rounds, TimePoint& now) {
    auto queue = std::make_shared<LoopMainQueue>();
    UsageStore::Services services;
    services.mainQueue = queue;
    std::shared_ptr<ReadingsLog> log;
    if (readings) {
        // Memory only: the file's appends run on a worker and are timed on their own.
        log = std::make_shared<ReadingsLog>(std::filesystem::path(), now);
        log->insert(*readings);
        services.readings = log;
    }
    std::vector<std::shared_ptr<UsageProvider>> providers = {std::make_shared<FixedProvider>("codex", &now),
                                                             std::make_shared<FixedProvider>("claude", &now)};
    UsageStore store(providers, std::move(services));
    PopoverViewController popover(store);
    popover.renderContent();

    std::vector<double> refresh, render;
    for (int i = 0; i < rounds; ++i) {
        now += minutes(5);
        auto start = steady_clock::now();
        store.refresh(false);
        while (store.isRefreshing())
            queue->runNext(seconds(10));
        refresh.push_back(micros(start));

        start = steady_clock::now();
        popover.renderContent();
        QImage image(popover.size(), QImage::Format_ARGB32_Premultiplied);
        {
            QPainter painter(&image);
            popover.render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
        }
        render.push_back(micros(start));
    }
    return {median(refresh), median(render)};
}
} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s STATE_HOME [ROUNDS]\n", argv[0]);
        return 2;
    }
    ::setenv("XDG_STATE_HOME", argv[1], 1);
    ::setenv("HOME", argv[1], 1);
    ::setenv("XDG_CONFIG_HOME", (std::string(argv[1]) + "/config").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 40;
    Environment::capture();
    Prefs::registerDefaults();
    QApplication app(argc, argv);

    TimePoint now = system_clock::now();
    Clock::setSource([&] { return now; });

    // 8 days of readings every 5 minutes for the 12 windows, as a file that was never compacted.
    const auto path = ReadingsLog::defaultPath();
    std::filesystem::remove(path);
    {
        FixedProvider codex("codex", &now), claude("claude", &now);
        std::vector<ReadingsLog::Entry> entries;
        const TimePoint end = now;
        for (TimePoint t = end - hours(24 * 8); t < end; t += minutes(5)) {
            now = t;
            for (auto* p : {&codex, &claude})
                for (const auto& s : p->fetchAll())
                    for (const auto& w : s.groups[0].windows)
                        entries.push_back({w.id, {t, *w.usedPercent, w.resetsAt, "live"}});
        }
        now = end;
        ReadingsLog::appendToFile(path, entries);
        std::printf("readings file: %zu lines, %ju bytes\n", entries.size(),
                    std::uintmax_t(std::filesystem::file_size(path)));
    }

    // Background work, on a worker thread in the application.
    auto start = steady_clock::now();
    const auto all = ReadingsLog::readFile(path);
    const double readUs = micros(start);
    start = steady_clock::now();
    const auto kept = ReadingsLog::compactFile(path, now);
    const double compactUs = micros(start);
    std::printf("background: read %zu lines %.0f us; compact to %zu lines (%ju bytes) %.0f us\n", all.size(), readUs,
                kept.size(), std::uintmax_t(std::filesystem::file_size(path)), compactUs);
    std::vector<double> appends;
    for (int i = 0; i < 20; ++i) {
        std::vector<ReadingsLog::Entry> one;
        for (int w = 0; w < 12; ++w)
            one.push_back({"w" + std::to_string(w), {now, 50, now + hours(1), "live"}});
        start = steady_clock::now();
        ReadingsLog::appendToFile(path, one);
        appends.push_back(micros(start));
    }
    std::printf("background: one refresh's append (12 lines) %.0f us\n", median(appends));

    // The main thread's figures with the whole series uncompacted: the most the cards ever see.
    const Figures before = measure(nullptr, rounds, now);
    const Figures after = measure(&all, rounds, now);
    std::printf("median of %d rounds      refresh (main thread)   popover render\n", rounds);
    std::printf("without readings          %10.0f us        %10.0f us\n", before.refresh, before.render);
    std::printf("with 8 days x 12 windows  %10.0f us        %10.0f us\n", after.refresh, after.render);
    Clock::setSource({});
    return 0;
}
