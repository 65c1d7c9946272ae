#include "claude/ClaudeDesktopUsage.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/Clock.h"
#include "core/Dates.h"
#include "core/Prefs.h"
#include "store/UsageHistory.h"
#include "support/TempHome.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using ClaudeDesktopUsage::Sample;
using TimePoint = std::chrono::system_clock::time_point;

namespace {
const char* kHistory = "Library/Application Support/Claude/plan-usage-history.json";

TimePoint at(const std::string& iso) { return *Dates::parseISO8601(iso, false); }
TimePoint ms(int64_t millis) { return TimePoint(std::chrono::milliseconds(millis)); }
int64_t millis(TimePoint t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

class DesktopUsageTest : public ::testing::Test {
protected:
    void SetUp() override {
        Clock::setSource([this] { return now_; });
    }
    void TearDown() override { Clock::setSource({}); }

    void history(const json& samples) { home_.write(kHistory, json{{"samples", samples}}.dump()); }
    // A Claude Code transcript whose active block holds 1234 tokens from 11:00 to 16:00.
    void activeTranscript() {
        json j = {{"timestamp", "2025-03-10T11:20:00Z"},
                  {"requestId", "r"},
                  {"message", {{"id", "m"}, {"usage", {{"output_tokens", 1234}}}}}};
        home_.write(".claude/projects/p/t.jsonl", j.dump() + "\n");
    }

    TempHome home_;
    TimePoint now_ = at("2025-03-10T12:00:00Z");
};

TEST_F(DesktopUsageTest, SamplesAreReadLenientlyAndSortedStably) {
    history(json::array({
        {{"t", 3000}, {"u", {{"fh", 1}}}},
        {{"t", "1000"}, {"u", {{"fh", "2.5"}, {"sd", 70}, {"other", 1}}}},
        {{"u", {{"fh", 9}}}},                // no time: dropped
        {{"t", "soon"}, {"u", {{"fh", 9}}}}, // unreadable time: dropped
        {{"t", 3000}, {"u", {{"fh", 3}}}},
        {{"t", 2000}},                      // no values: still a sample
        {{"t", 2500.5}, {"u", 5}},          // values not an object
        {{"t", 1e300}, {"u", {{"fh", 9}}}}, // beyond any date: dropped
    }));
    const std::vector<Sample> expected = {
        {ms(1000), 2.5, 70},
        {ms(2000), std::nullopt, std::nullopt},
        {TimePoint(std::chrono::microseconds(2500500)), std::nullopt, std::nullopt},
        {ms(3000), 1, std::nullopt},
        {ms(3000), 3, std::nullopt},
    };
    EXPECT_EQ(expected, ClaudeDesktopUsage::samples(home_.path() / kHistory));
}

TEST_F(DesktopUsageTest, MalformedHistoriesAreEmpty) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"not JSON", "{\"samples\": ["},
        {"top level an array", R"([{"t":1}])"},
        {"no samples", R"({"sample":[{"t":1}]})"},
        {"samples an object", R"({"samples":{"t":1}})"},
        {"one element not an object", R"({"samples":[{"t":1,"u":{"fh":5}},7]})"},
        {"empty file", ""},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        home_.write(kHistory, text);
        EXPECT_TRUE(ClaudeDesktopUsage::samples(home_.path() / kHistory).empty());
    }
    EXPECT_TRUE(ClaudeDesktopUsage::samples(home_.path() / "missing.json").empty());
    fs::create_directories(home_.path() / "dir.json");
    EXPECT_TRUE(ClaudeDesktopUsage::samples(home_.path() / "dir.json").empty());
}

struct StatusCase {
    const char* name;
    std::optional<std::chrono::seconds> age; // of the newest sample; none: no history file
    bool transcripts;
    std::vector<std::string> windows;
    std::optional<StatusSource> source; // none: no status
    bool datedAtSample;
};

TEST_F(DesktopUsageTest, AgeLimitsDecideBetweenReadingsAndEstimate) {
    const std::vector<StatusCase> cases = {
        {"fresh reading", 30min, false, {"claude.five_hour", "claude.seven_day"}, StatusSource::localSnapshot, true},
        {"five-hour limit reached",
         2700s,
         false,
         {"claude.five_hour", "claude.seven_day"},
         StatusSource::localSnapshot,
         true},
        {"five-hour limit passed", 2701s, false, {"claude.seven_day"}, StatusSource::localSnapshot, true},
        {"estimate with a weekly reading",
         2h,
         true,
         {"claude.local5h", "claude.seven_day"},
         StatusSource::localSnapshot,
         true},
        {"weekly limit reached", 43200s, false, {"claude.seven_day"}, StatusSource::localSnapshot, true},
        {"weekly limit passed, estimate", 43201s, true, {"claude.local5h"}, StatusSource::localEstimate, false},
        {"stale, no transcripts", 13h, false, {}, std::nullopt, false},
        {"sample from the future",
         -10min,
         false,
         {"claude.five_hour", "claude.seven_day"},
         StatusSource::localSnapshot,
         true},
        // Ages of centuries, whose nanosecond counts do not fit 64 bits.
        {"sample from 1700, estimate", 10261944000s, true, {"claude.local5h"}, StatusSource::localEstimate, false},
        {"sample at the earliest readable date", 10741608000s, false, {}, std::nullopt, false},
        {"no history, estimate", std::nullopt, true, {"claude.local5h"}, StatusSource::localEstimate, false},
        {"nothing at all", std::nullopt, false, {}, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home_.path() / "Library");
        fs::remove_all(home_.path() / ".claude");
        const TimePoint sampleDate =
            *Dates::fromUnixSeconds(Dates::toUnixSeconds(now_) - double(c.age.value_or(0s).count()));
        if (c.age)
            history(json::array({{{"t", millis(sampleDate - 1h)}, {"u", {{"fh", 1}, {"sd", 1}}}},
                                 {{"t", millis(sampleDate)}, {"u", {{"fh", 42}, {"sd", 18}}}}}));
        if (c.transcripts)
            activeTranscript();
        auto status = ClaudeDesktopUsage::desktopStatus();
        ASSERT_EQ(c.source.has_value(), status.has_value());
        if (!status)
            continue;
        std::vector<std::string> ids;
        for (const auto& w : status->allWindows())
            ids.push_back(w.id);
        EXPECT_EQ(c.windows, ids);
        EXPECT_EQ(*c.source, status->source);
        EXPECT_EQ(c.datedAtSample ? sampleDate : now_, status->lastUpdated);
        EXPECT_EQ(1u, status->groups.size());
    }
}

TEST_F(DesktopUsageTest, WindowsCarryReadingsEstimateAndPredictedResets) {
    // Last observed resets: the five-hour window at 10:00, the week a week ago at 10:00.
    UsageHistory::History h;
    h["claude.five_hour"].observedResetAt = at("2025-03-10T10:00:00Z");
    h["claude.five_hour"].windowMinutes = 300;
    h["claude.seven_day"].observedResetAt = at("2025-03-03T10:00:00Z");
    h["claude.seven_day"].windowMinutes = 10080;
    ASSERT_TRUE(Prefs::setData(Prefs::Keys::usageHistory, UsageHistory::encode(h)));
    ASSERT_TRUE(Prefs::setString(Prefs::Keys::claudePlanCache, "max"));
    const TimePoint sampleDate = now_ - 10min;
    history(json::array({{{"t", millis(sampleDate)}, {"u", {{"fh", 104.5}, {"sd", "18"}}}}}));

    // Without transcripts the five-hour reset is the predicted one.
    ProviderStatus expected;
    expected.providerID = "claude";
    expected.accountID = "desktop";
    expected.planType = "max";
    expected.source = StatusSource::localSnapshot;
    expected.lastUpdated = sampleDate;
    expected.state = ConnectionState::ok;
    expected.groups = {LimitGroup{
        std::nullopt,
        {LimitWindow{"claude.five_hour", "window.5h", 104.5, at("2025-03-10T15:00:00Z"), 300, std::nullopt, sampleDate},
         LimitWindow{"claude.seven_day", "window.week", 18, at("2025-03-17T10:00:00Z"), 10080, std::nullopt,
                     sampleDate}}}};
    EXPECT_EQ(expected, ClaudeDesktopUsage::desktopStatus());

    // With an active block the five-hour reset is the block's end.
    activeTranscript();
    expected.groups[0].windows[0].resetsAt = at("2025-03-10T16:00:00Z");
    EXPECT_EQ(expected, ClaudeDesktopUsage::desktopStatus());

    // A stale five-hour reading gives way to the estimate, the week still from the reading.
    now_ = sampleDate + 2h;
    expected.groups[0].windows[0] =
        LimitWindow{"claude.local5h", "window.5h", std::nullopt, at("2025-03-10T16:00:00Z"), 300, 1234, std::nullopt};
    EXPECT_EQ(expected, ClaudeDesktopUsage::desktopStatus());

    // No plan cached: no plan type.
    ASSERT_TRUE(Prefs::remove(Prefs::Keys::claudePlanCache));
    EXPECT_EQ(std::nullopt, ClaudeDesktopUsage::desktopStatus()->planType);
}

TEST_F(DesktopUsageTest, TheConfigurationFolderIsReadBeforeTheLibraryFolder) {
    auto write = [this](const std::string& relative, double percent) {
        home_.write(relative,
                    json{{"samples", json::array({{{"t", millis(now_ - 1min)}, {"u", {{"fh", percent}}}}})}}.dump());
    };
    auto shown = [] {
        auto status = ClaudeDesktopUsage::desktopStatus();
        return status ? status->allWindows().at(0).usedPercent : std::nullopt;
    };
    write(kHistory, 10);
    EXPECT_EQ(10, shown());
    home_.write(".config/Claude/plan-usage-history.json", "{\"samples\": 1}");
    EXPECT_EQ(10, shown()) << "a file without samples gives way to the next place";
    write(".config/Claude/plan-usage-history.json", 30);
    EXPECT_EQ(30, shown());
    home_.setEnv("XDG_CONFIG_HOME", (home_.path() / "xdg").string());
    EXPECT_EQ(10, shown()) << "the configuration home moved, and holds no history";
    write("xdg/Claude/plan-usage-history.json", 50);
    EXPECT_EQ(50, shown());
    home_.setEnv("XDG_CONFIG_HOME", "relative/xdg");
    EXPECT_EQ(30, shown()) << "a relative configuration home is ignored";
}

TEST_F(DesktopUsageTest, OnlyTheNewestSampleIsLookedAt) {
    // The newest sample has no values; an older, fresh one does. Of equal times, the last counts.
    history(json::array({{{"t", millis(now_ - 5min)}, {"u", {{"fh", 50}, {"sd", 60}}}},
                         {{"t", millis(now_ - 1min)}, {"u", {{"fh", 70}}}},
                         {{"t", millis(now_ - 1min)}}}));
    EXPECT_FALSE(ClaudeDesktopUsage::desktopStatus().has_value());
    activeTranscript();
    auto status = ClaudeDesktopUsage::desktopStatus();
    ASSERT_TRUE(status.has_value());
    ASSERT_EQ(1u, status->allWindows().size());
    EXPECT_EQ("claude.local5h", status->allWindows()[0].id);
    EXPECT_EQ(StatusSource::localEstimate, status->source);

    // Out of file order: the greatest time wins wherever it stands.
    history(json::array({{{"t", millis(now_ - 1min)}, {"u", {{"fh", 70}}}},
                         {{"t", millis(now_ - 5min)}, {"u", {{"fh", 50}, {"sd", 60}}}}}));
    status = ClaudeDesktopUsage::desktopStatus();
    ASSERT_TRUE(status.has_value());
    ASSERT_EQ(1u, status->allWindows().size());
    EXPECT_EQ(70, status->allWindows()[0].usedPercent);
}
} // namespace
