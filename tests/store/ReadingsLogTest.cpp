#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

#include "core/Dates.h"
#include "core/Forecast.h"
#include "store/ReadingsLog.h"
#include "support/TempHome.h"

using namespace std::chrono_literals;
using Entry = ReadingsLog::Entry;

namespace {
const TimePoint kNow = *Dates::fromUnixSeconds(1767225600); // 2026-01-01T00:00:00Z

Entry entry(const std::string& id, TimePoint at, double percent = 10) { return {id, {at, percent, kNow + 1h, "live"}}; }

void writeRaw(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::app) << text;
}

// A status whose figures were read at `read`.
ProviderStatus statusWith(std::vector<LimitWindow> windows, TimePoint read = kNow) {
    return ProviderStatus{"codex",      "a",
                          std::nullopt, {{std::nullopt, std::move(windows)}},
                          std::nullopt, StatusSource::live,
                          read,         ConnectionState::ok,
                          std::nullopt};
}

std::vector<double> percentsOf(const std::vector<Forecast::Reading>& readings) {
    std::vector<double> out;
    for (const auto& r : readings)
        out.push_back(r.percent);
    return out;
}
} // namespace

TEST(ReadingsLog, LivesInTheStateFolder) {
    TempHome home;
    EXPECT_EQ(ReadingsLog::defaultPath(), home.path() / ".local/state/gaugelet/readings.jsonl");
    home.setEnv("XDG_STATE_HOME", (home.path() / "st").string());
    EXPECT_EQ(ReadingsLog::defaultPath(), home.path() / "st/gaugelet/readings.jsonl");
}

// Two processes append at once while a third compacts the file again and again: every line of
// both writers is there at the end, each once.
TEST(ReadingsLog, ConcurrentWritersAndCompactionsLoseNothing) {
    TempHome home;
    const auto path = ReadingsLog::defaultPath();
    constexpr int kBatches = 200;
    std::vector<pid_t> children;
    for (int writer = 0; writer < 2; ++writer) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            bool ok = true;
            for (int i = 0; i < kBatches; ++i)
                ok &= ReadingsLog::appendToFile(
                    path, {entry("w" + std::to_string(writer) + ".a", kNow - std::chrono::seconds(i), i),
                           entry("w" + std::to_string(writer) + ".b", kNow - std::chrono::seconds(i), i)});
            ::_exit(ok ? 0 : 1);
        }
        children.push_back(pid);
    }
    int compactions = 0;
    for (int done = 0; done < 2;) {
        ReadingsLog::compactFile(path, kNow);
        ++compactions;
        done = 0;
        for (pid_t& pid : children) {
            int status = 0;
            if (pid > 0 && ::waitpid(pid, &status, WNOHANG) == pid) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
                pid = -1;
            }
            done += pid < 0;
        }
    }
    EXPECT_GT(compactions, 1);
    const auto all = ReadingsLog::readFile(path);
    std::set<std::pair<std::string, double>> seen;
    for (const auto& e : all)
        seen.insert({e.windowID, e.reading.percent});
    EXPECT_EQ(all.size(), size_t(4 * kBatches));
    EXPECT_EQ(seen.size(), size_t(4 * kBatches));
}

TEST(ReadingsLog, TornAndForeignLinesAreSkippedAndTheNextAppendStartsAFreshLine) {
    TempHome home;
    const auto path = ReadingsLog::defaultPath();
    ASSERT_TRUE(ReadingsLog::appendToFile(path, {entry("a", kNow - 10s, 1), entry("b", kNow - 10s, 2)}));
    writeRaw(path, "not json\n{\"window\":\"c\",\"at\":\"yesterday\",\"percent\":3,\"source\":\"live\"}\n" +
                       std::string(2000, ' ') + "\n{\"window\":\"torn\",\"at\":7");
    const auto before = ReadingsLog::readFile(path);
    ASSERT_EQ(before.size(), 2u);
    EXPECT_EQ(before[0], entry("a", kNow - 10s, 1));

    ASSERT_TRUE(ReadingsLog::appendToFile(path, {entry("e", kNow, 5)}));
    const auto after = ReadingsLog::readFile(path);
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[2], entry("e", kNow, 5));
    // The torn line stays a line of its own, still skipped; a compaction drops it.
    ReadingsLog::compactFile(path, kNow);
    EXPECT_EQ(readFile(path).find("torn"), std::string::npos);
    EXPECT_EQ(ReadingsLog::readFile(path), after);
}

TEST(ReadingsLog, CompactionDropsOldThinsOlderDaysAndStaysBounded) {
    std::vector<Entry> in = {
        entry("a", kNow - 9 * 24h),        // too old
        entry("a", kNow - 47h - 25min, 1), // one 30-minute slot two days back: only its last stays
        entry("a", kNow - 47h - 10min, 2), //
        entry("b", kNow - 47h - 20min, 3), // another window in the same slot stays
        entry("a", kNow - 2h, 4),          // within the last day: all stay
        entry("a", kNow - 2h + 1s, 5),     //
        entry("a", kNow + 3 * 24h, 6),     // from a clock that ran ahead: kept until its time is past
    };
    std::reverse(in.begin(), in.end());
    const auto out = ReadingsLog::compacted(in, kNow);
    std::vector<double> percents;
    for (const auto& e : out)
        percents.push_back(e.reading.percent);
    EXPECT_EQ(percents, (std::vector<double>{3, 2, 4, 5, 6}));

    // Far too many recent lines: the newest that fit in the bound.
    std::vector<Entry> many;
    for (int i = 0; i < 60000; ++i)
        many.push_back(entry("window." + std::to_string(i % 12), kNow - std::chrono::seconds(60000 - i), i));
    const auto bounded = ReadingsLog::compacted(many, kNow);
    size_t bytes = 0;
    for (const auto& e : bounded)
        bytes += ReadingsLog::encodeLine(e).size() + 1;
    EXPECT_LE(bytes, ReadingsLog::kMaxFileBytes);
    EXPECT_GT(bytes, ReadingsLog::kMaxFileBytes - 1024);
    EXPECT_EQ(bounded.back(), many.back());
}

// The interface reads from memory at once; the file is read and written only by the worker.
TEST(ReadingsLog, MemoryAtOnceDiskInTheBackgroundInOrder) {
    TempHome home;
    const auto path = ReadingsLog::defaultPath();
    ASSERT_TRUE(ReadingsLog::appendToFile(path, {entry("codex.a", kNow - 10min, 20)}));

    std::vector<std::function<void()>> pending;
    auto deferred = [&](std::function<void()> job) {
        pending.push_back(std::move(job));
        return true;
    };
    ReadingsLog log(path, kNow, deferred);
    LimitWindow w{"codex.a", "window.5h", 25.0, kNow + 1h, 300, std::nullopt, std::nullopt};
    LimitWindow none{"codex.b", "window.week", std::nullopt, std::nullopt, 10080, std::nullopt, std::nullopt};
    log.add({statusWith({w, none})}, kNow);
    // Nothing ran yet: the new reading is known, the file untouched.
    ASSERT_EQ(log.series("codex.a").size(), 1u);
    EXPECT_EQ(ReadingsLog::readFile(path).size(), 1u);
    EXPECT_TRUE(log.series("codex.b").empty());

    ASSERT_EQ(pending.size(), 1u); // one worker drains every queued job
    pending.front()();
    log.waitIdle();
    const auto series = log.series("codex.a");
    ASSERT_EQ(series.size(), 2u);
    EXPECT_EQ(series[0].percent, 20);
    EXPECT_EQ(series[1], (Forecast::Reading{kNow, 25.0, kNow + 1h, "live"}));
    const auto onFile = ReadingsLog::readFile(path);
    ASSERT_EQ(onFile.size(), 2u);
    EXPECT_EQ(onFile[1].reading.percent, 25);
}

// The tray application compacts the file when it starts and again every few hours, in memory too.
TEST(ReadingsLog, CompactsAtStartAndEveryFewHours) {
    TempHome home;
    const auto path = ReadingsLog::defaultPath();
    ASSERT_TRUE(ReadingsLog::appendToFile(
        path, {entry("a", kNow - 9 * 24h, 1), entry("a", kNow - 8 * 24h + 1h, 2), entry("a", kNow - 1h, 3)}));
    ReadingsLog log(path, kNow);
    log.waitIdle();
    EXPECT_EQ(ReadingsLog::readFile(path).size(), 2u);
    EXPECT_EQ(log.series("a").size(), 2u);

    auto at = [](double percent, TimePoint read) {
        return statusWith({LimitWindow{"a", "window.5h", percent, kNow + 1h, 300, std::nullopt, std::nullopt}}, read);
    };
    log.add({at(4, kNow + 1h)}, kNow + 1h); // too soon: appended only
    log.add({at(5, kNow + 1h + 10min)}, kNow + 1h + 10min);
    log.waitIdle();
    EXPECT_EQ(ReadingsLog::readFile(path).size(), 4u);
    // A day and more later: the reading of 8 days less an hour ago is too old, and the two of one
    // half hour are thinned to the later one.
    log.add({at(6, kNow + 30h)}, kNow + 30h);
    log.waitIdle();
    std::vector<double> onFile, inMemory;
    for (const auto& e : ReadingsLog::readFile(path))
        onFile.push_back(e.reading.percent);
    for (const auto& r : log.series("a"))
        inMemory.push_back(r.percent);
    EXPECT_EQ(onFile, (std::vector<double>{3, 5, 6}));
    EXPECT_EQ(inMemory, onFile);
}

// A clock wrong for a while (behind until the network time is set, or ahead) must never cost
// readings that a right clock keeps, at start or at any later compaction.
TEST(ReadingsLog, AClockWrongForAWhileNeverCostsReadings) {
    std::vector<Entry> week;
    for (int hour = 0; hour < 7 * 24; hour += 1)
        week.push_back(entry("a", kNow - std::chrono::hours(hour), double(hour % 100)));
    std::reverse(week.begin(), week.end());
    const auto right = ReadingsLog::compacted(week, kNow);
    ASSERT_FALSE(right.empty());
    for (const auto& [name, clock] : std::vector<std::pair<const char*, TimePoint>>{
             {"a day behind", kNow - 25h}, {"a week behind", kNow - 7 * 24h}, {"nine days ahead", kNow + 9 * 24h}}) {
        SCOPED_TRACE(name);
        const auto wrong = ReadingsLog::compacted(week, clock);
        for (const auto& e : right)
            EXPECT_NE(std::find(wrong.begin(), wrong.end(), e), wrong.end())
                << "lost the reading of " << Dates::toUnixSeconds(e.reading.at);
    }

    // The same through the file: a tray started with a clock a day behind keeps it whole.
    TempHome home;
    const auto path = ReadingsLog::defaultPath();
    ASSERT_TRUE(ReadingsLog::appendToFile(path, week));
    {
        ReadingsLog log(path, kNow - 25h);
        log.waitIdle();
    }
    EXPECT_EQ(ReadingsLog::readFile(path).size(), week.size());
}

// A reading is dated when its figure was read, and a figure already logged is not logged again:
// a throttled refresh serves the last answer again, a local snapshot is read again unchanged.
TEST(ReadingsLog, ReadingsAreDatedWhenReadAndRepeatsAreNotLoggedAgain) {
    auto window = [](double percent, std::optional<TimePoint> readAt = std::nullopt) {
        return LimitWindow{"codex.a", "window.5h", percent, kNow + 2h, 300, std::nullopt, readAt};
    };
    struct Case {
        const char* name;
        std::vector<std::pair<ProviderStatus, TimePoint>> refreshes; // a status and the refresh that saw it
        std::vector<TimePoint> dates;                                // the readings logged
    };
    const Case cases[] = {
        {"fresh answers",
         {{statusWith({window(10)}, kNow), kNow}, {statusWith({window(12)}, kNow + 5min), kNow + 5min}},
         {kNow, kNow + 5min}},
        {"a throttled answer served again",
         {{statusWith({window(15)}, kNow), kNow}, {statusWith({window(15)}, kNow), kNow + 21s}},
         {kNow}},
        {"an old snapshot read at every refresh",
         {{statusWith({window(30)}, kNow - 3h), kNow}, {statusWith({window(30)}, kNow - 3h), kNow + 5min}},
         {kNow - 3h}},
        {"a window dated by its own source", {{statusWith({window(40, kNow - 20min)}, kNow), kNow}}, {kNow - 20min}},
        {"a date after the refresh", {{statusWith({window(50)}, kNow + 1h), kNow}}, {kNow}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        const auto path = ReadingsLog::defaultPath();
        ReadingsLog log(path, kNow);
        for (const auto& [status, refresh] : c.refreshes)
            log.add({status}, refresh);
        log.waitIdle();
        std::vector<TimePoint> inMemory, onFile;
        for (const auto& r : log.series("codex.a"))
            inMemory.push_back(r.at);
        for (const auto& e : ReadingsLog::readFile(path))
            onFile.push_back(e.reading.at);
        EXPECT_EQ(inMemory, c.dates);
        EXPECT_EQ(onFile, c.dates);
    }

    // Repeats no longer pass for a zero pace that hides a limit ahead.
    TempHome home;
    ReadingsLog log(ReadingsLog::defaultPath(), kNow);
    for (int i = 0; i < 6; ++i) {
        const TimePoint read = kNow + std::chrono::minutes(10 * i);
        log.add({statusWith({window(20.0 + 8 * i)}, read)}, read);
        log.add({statusWith({window(20.0 + 8 * i)}, read)}, read + 21s);
    }
    EXPECT_EQ(percentsOf(log.series("codex.a")), (std::vector<double>{20, 28, 36, 44, 52, 60}));
    const auto outcome = Forecast::project(log.series("codex.a"), kNow + 2h, 300, kNow + 51min);
    EXPECT_EQ(outcome.kind, Forecast::Kind::runsOut);
    ASSERT_TRUE(outcome.limitAt);
    EXPECT_LT(*outcome.limitAt, kNow + 2h);
}

// Read again after a restart, before the file was read: the reading it already holds is not
// written a second time.
TEST(ReadingsLog, AReadingAddedBeforeTheFileIsReadIsNotWrittenTwice) {
    TempHome home;
    const auto path = ReadingsLog::defaultPath();
    const LimitWindow w{"codex.a", "window.5h", 30.0, kNow + 1h, 300, std::nullopt, std::nullopt};
    ASSERT_TRUE(
        ReadingsLog::appendToFile(path, {{"codex.a", ReadingsLog::readingOf(statusWith({w}, kNow - 1h), w, kNow)}}));

    std::vector<std::function<void()>> pending;
    ReadingsLog log(path, kNow, [&](std::function<void()> job) {
        pending.push_back(std::move(job));
        return true;
    });
    log.add({statusWith({w}, kNow - 1h)}, kNow);
    ASSERT_EQ(pending.size(), 1u);
    pending.front()();
    log.waitIdle();
    EXPECT_EQ(ReadingsLog::readFile(path).size(), 1u);
    EXPECT_EQ(log.series("codex.a").size(), 1u);
}
