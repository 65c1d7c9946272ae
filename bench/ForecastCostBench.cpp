// What the readings over time cost the tray application: a refresh (its main-thread part, up to
// the statuses applied) and a popover render (every card with its sparklines and forecasts), for
// three set-ups run in turns: no readings kept (as before), the last hour's, and a readings file
// of 8 days at 5-minute intervals for 12 windows. Also times the background work: reading and
// compacting that file, and one append. Prints median microseconds.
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
#include <QEvent>
#include <QImage>
#include <QPainter>

#include "core/Clock.h"
#include "core/Environment.h"
#include "core/Prefs.h"
#include "platform/MainQueue.h"
#include "store/ReadingsLog.h"
#include "store/UsageStore.h"
#include "ui/app/PopoverViewController.h"

using namespace std::chrono;

namespace {
// Four accounts of three windows each: 12 windows, two of 5 hours and one of a week per account.
// Each climbs through its period and starts again at its reset, as real windows do.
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
                lw.windowMinutes = w == 2 ? 10080 : 300;
                const auto period = minutes(*lw.windowMinutes);
                const auto since = now_->time_since_epoch() % period;
                lw.resetsAt = *now_ - since + period;
                lw.usedPercent =
                    5 + 90 * duration<double>(since).count() / duration<double>(period).count() * (w == 1 ? 1.0 : 0.6);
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

// One tray application: a store and its popover, with no readings kept (as before) or with the
// full series in memory, as the application holds them once its background read is done (its
// appends to the file run on a worker and are timed on their own).
struct Setup {
    Setup(const std::vector<ReadingsLog::Entry>* readings, TimePoint* now, bool withPopover) {
        UsageStore::Services services;
        services.mainQueue = queue;
        if (readings) {
            log = std::make_shared<ReadingsLog>(std::filesystem::path(), *now);
            log->insert(*readings);
            services.readings = log;
        }
        store = std::make_unique<UsageStore>(
            std::vector<std::shared_ptr<UsageProvider>>{std::make_shared<FixedProvider>("codex", now),
                                                        std::make_shared<FixedProvider>("claude", now)},
            std::move(services));
        if (withPopover) {
            popover = std::make_unique<PopoverViewController>(*store);
            popover->renderContent();
        }
    }
    // A refresh until its results are applied.
    double refresh() {
        const auto start = steady_clock::now();
        store->refresh(false);
        while (store->isRefreshing())
            queue->runNext(seconds(10));
        return micros(start);
    }
    double render() {
        const auto start = steady_clock::now();
        popover->renderContent();
        QImage image(popover->size(), QImage::Format_ARGB32_Premultiplied);
        {
            QPainter painter(&image);
            popover->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
        }
        return micros(start);
    }

    std::shared_ptr<LoopMainQueue> queue = std::make_shared<LoopMainQueue>();
    std::shared_ptr<ReadingsLog> log;
    std::unique_ptr<UsageStore> store;
    std::unique_ptr<PopoverViewController> popover;
};

// What the application's event loop does between two renders: rows thrown away are deleted.
void settle() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// Both set-ups in turns, so that whatever else the machine does weighs on both alike.
// Three set-ups in turns: no readings, the last hour's, all of them.
std::vector<Figures> measure(const std::vector<ReadingsLog::Entry>& readings, int rounds, TimePoint& now) {
    std::vector<ReadingsLog::Entry> hour;
    for (const auto& e : readings)
        if (e.reading.at >= now - hours(1))
            hour.push_back(e);
    const std::vector<ReadingsLog::Entry>* kinds[3] = {nullptr, &hour, &readings};
    std::vector<double> refresh[3], render[3];
    for (bool popovers : {false, true}) {
        // Refreshes are timed without a popover: an open one renders again on every refresh,
        // which the renders time on their own.
        std::vector<std::unique_ptr<Setup>> setups;
        for (auto* kind : kinds)
            setups.push_back(std::make_unique<Setup>(kind, &now, popovers));
        for (int i = 0; i < rounds; ++i) {
            if (!popovers)
                now += minutes(5);
            for (int k = 0; k < 3; ++k) {
                const int j = (i + k) % 3; // each goes first in turn
                if (popovers) {
                    render[j].push_back(setups[size_t(j)]->render());
                    settle();
                } else {
                    refresh[j].push_back(setups[size_t(j)]->refresh());
                }
            }
        }
    }
    std::vector<Figures> out;
    for (int j = 0; j < 3; ++j)
        out.push_back({median(refresh[j]), median(render[j])});
    return out;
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

    // What the cards compute per render, without drawing: each window's period and forecast.
    {
        ReadingsLog log(std::filesystem::path(), now);
        log.insert(all);
        FixedProvider codex("codex", &now), claude("claude", &now);
        std::vector<LimitWindow> windows;
        for (auto* p : {&codex, &claude})
            for (const auto& s : p->fetchAll())
                for (const auto& w : s.groups[0].windows)
                    windows.push_back(w);
        std::vector<double> runs;
        size_t points = 0;
        for (int i = 0; i < 50; ++i) {
            start = steady_clock::now();
            for (const auto& w : windows) {
                auto period =
                    Forecast::currentPeriod(log.series(w.id, Forecast::periodStart(w.resetsAt, w.windowMinutes)),
                                            w.resetsAt, w.windowMinutes, now);
                points += period.size() + size_t(Forecast::projectPeriod(period, w.resetsAt, now).kind);
            }
            runs.push_back(micros(start));
        }
        std::printf("per render: periods and forecasts of the 12 windows %.0f us (%zu points)\n", median(runs),
                    points / 50);
    }

    // The main thread's figures with the whole series uncompacted: the most the cards ever see.
    const auto figures = measure(all, rounds, now);
    const char* names[3] = {"without readings (before)", "with the last hour", "with 8 days x 12 windows"};
    std::printf("median of %d rounds         refresh (main thread)   popover render\n", rounds);
    for (int j = 0; j < 3; ++j)
        std::printf("%-28s %10.0f us        %10.0f us\n", names[j], figures[size_t(j)].refresh,
                    figures[size_t(j)].render);
    Clock::setSource({});
    return 0;
}
