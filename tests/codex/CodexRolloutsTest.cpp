#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

#include "RolloutFixtures.h"
#include "codex/CodexRollouts.h"
#include "core/Clock.h"
#include "core/Dates.h"
#include "support/TempHome.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using namespace RolloutFixtures;

namespace {
const TimePoint kNow = *Dates::parseISO8601("2026-06-01T12:00:00Z", false);

json limits(double percent, int minutes = 300, TimePoint resetsAt = kNow + 1h) {
    return {{"primary", windowObject(percent, minutes, resetsAt)}};
}

class RolloutsTest : public ::testing::Test {
protected:
    void SetUp() override {
        Clock::setSource([] { return kNow; });
    }
    void TearDown() override { Clock::setSource({}); }

    // A file below the Codex home with the given content and modification time.
    fs::path rollout(const std::string& relative, const std::string& content, TimePoint mtime) {
        fs::path p = base / relative;
        writeFile(p, content, mtime);
        return p;
    }
    std::optional<double> firstPercent() {
        auto s = CodexRollouts::latestSnapshot(base);
        if (!s || s->allWindows().empty())
            return std::nullopt;
        return s->allWindows().front().usedPercent;
    }

    TempHome home;
    fs::path base = home.path() / ".codex";
};

TEST_F(RolloutsTest, BaseWithoutSessionDirectoriesGivesNothing) {
    EXPECT_FALSE(CodexRollouts::latestSnapshot(base));
    rollout("other/a.jsonl", rateLimitLine(limits(10)), kNow - 1min);
    rollout("a.jsonl", rateLimitLine(limits(10)), kNow - 1min);
    EXPECT_FALSE(CodexRollouts::latestSnapshot(base));
}

TEST_F(RolloutsTest, NewestFileWinsAcrossBothDirectoriesAndBuildsTheStatus) {
    rollout("sessions/2026/05/31/rollout-a.jsonl", rateLimitLine(limits(10)), kNow - 2h);
    json rl = {{"primary", windowObject(70, 10080, kNow + 72h)},
               {"secondary", windowObject(20, 300, kNow + 2h)},
               {"plan_type", "plus"}};
    const TimePoint mtime = kNow - 1h + 250ms;
    rollout("archived_sessions/rollout-b.jsonl", "{\"type\":\"session_meta\"}\n" + rateLimitLine(rl), mtime);

    auto s = CodexRollouts::latestSnapshot(base);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->providerID, "codex");
    EXPECT_EQ(s->accountID, "");
    EXPECT_FALSE(s->accountLabel);
    EXPECT_EQ(s->planType, "plus");
    EXPECT_EQ(s->source, StatusSource::localSnapshot);
    EXPECT_EQ(s->state, ConnectionState::ok);
    EXPECT_FALSE(s->noteKey);
    EXPECT_EQ(s->lastUpdated, mtime);
    ASSERT_EQ(s->groups.size(), 1u);
    EXPECT_FALSE(s->groups[0].title);
    const auto& w = s->groups[0].windows;
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0].id, "codex.general.300");
    EXPECT_EQ(w[0].labelKey, "window.5h");
    EXPECT_EQ(w[0].usedPercent, 20);
    EXPECT_EQ(w[1].id, "codex.general.10080");
    EXPECT_EQ(w[1].labelKey, "window.week");
    EXPECT_EQ(w[1].resetsAt, Dates::fromUnixSeconds(unixSeconds(kNow + 72h)));
}

TEST_F(RolloutsTest, NewestRateLimitLineDecidesTheFile) {
    rollout("sessions/old.jsonl", rateLimitLine(limits(33)), kNow - 3h);
    // The newer file was valid earlier, but its last figures have all expired.
    rollout("sessions/new.jsonl", rateLimitLine(limits(90)) + rateLimitLine(limits(95, 300, kNow - 1s)) + "{\"x\":1}\n",
            kNow - 1h);
    EXPECT_EQ(firstPercent(), 33);
}

TEST_F(RolloutsTest, ExpiredWindowsAreDroppedAndRelativeResetsCountFromTheFileTime) {
    json rl = {{"primary", {{"used_percent", 5}, {"resets_in_seconds", 3600}}},
               {"secondary", windowObject(50, 10080, kNow - 1min)}};
    const TimePoint mtime = kNow - 10min;
    rollout("sessions/a.jsonl", rateLimitLine(rl), mtime);
    auto s = CodexRollouts::latestSnapshot(base);
    ASSERT_TRUE(s);
    auto w = s->allWindows();
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].id, "codex.general.0");
    EXPECT_EQ(w[0].resetsAt, Dates::fromUnixSeconds(unixSeconds(mtime) + 3600));
}

TEST_F(RolloutsTest, UnusableLinesAreSkipped) {
    std::string content = rateLimitLine(limits(44));
    content += "{\"payload\":{\"rate_limits\":\"unknown\"}}\n";             // marker, but no object under it
    content += "{\"rate_limits\":{\"primary\":{\"window_minutes\":300}}\n"; // cut off
    content += "not json \"rate_limits\" at all\n";
    content += "\"rate_limits\"\n";                          // valid JSON, but not a container
    content += rateLimitLine(limits(99)).replace(0, 1, "["); // broken
    content += "\n\n";
    rollout("sessions/a.jsonl", content, kNow - 1min);
    EXPECT_EQ(firstPercent(), 44);
}

TEST_F(RolloutsTest, OnlyTheTailOfALargeFileIsRead) {
    std::string filler;
    std::string fillerLine = "{\"type\":\"response_item\",\"text\":\"" + std::string(200, 'x') + "\"}\n";
    while (filler.size() < 10 * 1024 * 1024)
        filler += fillerLine;
    rollout("sessions/big.jsonl", rateLimitLine(limits(12)) + filler, kNow - 1min);
    EXPECT_FALSE(CodexRollouts::latestSnapshot(base));

    rollout("sessions/big.jsonl", filler + rateLimitLine(limits(12)), kNow - 1min);
    EXPECT_EQ(firstPercent(), 12);
}

TEST_F(RolloutsTest, HiddenMisnamedAndLinkedEntriesAreNotConsidered) {
    rollout("sessions/2026/real.jsonl", rateLimitLine(limits(5)), kNow - 5h);
    const std::string valid = rateLimitLine(limits(80));
    for (const char* name : {"sessions/UPPER.JSONL", "sessions/a.jsonl.bak", "sessions/.hidden.jsonl",
                             "sessions/.cache/a.jsonl", "archived_sessions/2026/.tmp/b.jsonl"})
        rollout(name, valid, kNow - 1min);
    // A link to a directory elsewhere is not entered.
    rollout("../elsewhere/c.jsonl", valid, kNow - 1min);
    fs::create_directory_symlink(home.path() / "elsewhere", base / "sessions" / "linked");
    EXPECT_EQ(firstPercent(), 5);
}

TEST_F(RolloutsTest, AtMostTwentyFilesAreTried) {
    for (int i = 0; i < 19; ++i)
        rollout("sessions/junk-" + std::to_string(i) + ".jsonl", "{\"type\":\"turn\"}\n", kNow - 1min * (i + 1));
    rollout("archived_sessions/oldest.jsonl", rateLimitLine(limits(61)), kNow - 10h);
    EXPECT_EQ(firstPercent(), 61); // the twentieth newest is still read

    rollout("sessions/junk-19.jsonl", "{\"type\":\"turn\"}\n", kNow - 30min);
    EXPECT_FALSE(CodexRollouts::latestSnapshot(base)); // now it is the twenty-first
}

TEST_F(RolloutsTest, HostileFilesNeitherCrashNorBlock) {
    rollout("sessions/good.jsonl", rateLimitLine(limits(7)), kNow - 5h);
    // Newer, but none of these yields figures.
    ASSERT_EQ(::mkfifo((base / "sessions/pipe.jsonl").c_str(), 0600), 0);
    std::string deep = "{\"rate_limits\":1,\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}\n";
    rollout("sessions/deep.jsonl", deep, kNow - 2h);
    std::string binary;
    for (int i = 0; i < 70000; ++i)
        binary.push_back(static_cast<char>((i * 7919) % 256));
    rollout("sessions/binary.jsonl", binary + "\"rate_limits\"\xff\xfe\n", kNow - 3h);
    rollout("sessions/empty.jsonl", "", kNow - 4h);
    EXPECT_EQ(firstPercent(), 7);
}

TEST_F(RolloutsTest, IllFormedUtf8IsReplacedNotFatal) {
    // The usable line holds a stray byte, and the 256 KiB tail starts inside a euro sign.
    json line = json::parse(rateLimitLine(limits(23)));
    line["payload"]["note"] = "PLACEHOLDER";
    std::string text = line.dump();
    text.replace(text.find("PLACEHOLDER"), 11, "caf\xe9");
    const size_t tailBytes = 262144;
    std::string rest = "\x82\xac\n";
    rest += std::string(tailBytes - rest.size() - text.size() - 2, 'b') + "\n" + text + "\n";
    ASSERT_EQ(rest.size(), tailBytes);
    fs::path p = rollout("sessions/a.jsonl", std::string(1000, 'a') + "\xe2" + rest, kNow - 1min);

    auto tail = CodexRollouts::readTail(p, tailBytes);
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->rfind("\xEF\xBF\xBD\xEF\xBF\xBD\n", 0), 0u);
    EXPECT_NE(tail->find("caf\xEF\xBF\xBD"), std::string::npos);
    EXPECT_EQ(firstPercent(), 23);
}

TEST(ReadTailTest, ReadsAtMostTheLastBytes) {
    TempHome home;
    fs::path p = home.write("f.jsonl", "0123456789");
    EXPECT_EQ(CodexRollouts::readTail(p, 4), "6789");
    EXPECT_EQ(CodexRollouts::readTail(p, 100), "0123456789");
    EXPECT_FALSE(CodexRollouts::readTail(home.write("empty.jsonl", ""), 100));
    EXPECT_FALSE(CodexRollouts::readTail(home.path() / "missing.jsonl", 100));
    EXPECT_FALSE(CodexRollouts::readTail(home.path(), 100)); // a directory
}

TEST(RolloutsBaseTest, CodexHomeWhenSetAndNotEmpty) {
    TempHome home;
    EXPECT_EQ(CodexRollouts::defaultBase(), home.path() / ".codex");
    home.setEnv("CODEX_HOME", "");
    EXPECT_EQ(CodexRollouts::defaultBase(), home.path() / ".codex");
    home.setEnv("CODEX_HOME", "/somewhere/codex");
    EXPECT_EQ(CodexRollouts::defaultBase(), fs::path("/somewhere/codex"));
}
} // namespace
