#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

#include "core/Dates.h"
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

ProviderStatus statusWith(std::vector<LimitWindow> windows) {
    return ProviderStatus{"codex",      "a",
                          std::nullopt, {{std::nullopt, std::move(windows)}},
                          std::nullopt, StatusSource::live,
                          kNow,         ConnectionState::ok,
                          std::nullopt};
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
        entry("a", kNow + 3 * 24h, 6),     // from a clock that ran ahead
    };
    std::reverse(in.begin(), in.end());
    const auto out = ReadingsLog::compacted(in, kNow);
    std::vector<double> percents;
    for (const auto& e : out)
        percents.push_back(e.reading.percent);
    EXPECT_EQ(percents, (std::vector<double>{3, 2, 4, 5}));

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

    auto at = [](double percent) {
        return statusWith({LimitWindow{"a", "window.5h", percent, kNow + 1h, 300, std::nullopt, std::nullopt}});
    };
    log.add({at(4)}, kNow + 1h); // too soon: appended only
    log.add({at(5)}, kNow + 1h + 10min);
    log.waitIdle();
    EXPECT_EQ(ReadingsLog::readFile(path).size(), 4u);
    // A day and more later: the reading of 8 days less an hour ago is too old, and the two of one
    // half hour are thinned to the later one.
    log.add({at(6)}, kNow + 30h);
    log.waitIdle();
    std::vector<double> onFile, inMemory;
    for (const auto& e : ReadingsLog::readFile(path))
        onFile.push_back(e.reading.percent);
    for (const auto& r : log.series("a"))
        inMemory.push_back(r.percent);
    EXPECT_EQ(onFile, (std::vector<double>{3, 5, 6}));
    EXPECT_EQ(inMemory, onFile);
}
