#include <gtest/gtest.h>

#include "core/Dates.h"
#include "core/UsageJSON.h"

using nlohmann::json;

TEST(UsageJSON, Number) {
    struct Case {
        json value;
        std::optional<double> expected;
    };
    const std::vector<Case> cases = {
        {42, 42.0},
        {4.5, 4.5},
        {true, 1.0},
        {false, 0.0},
        {"17", 17.0},
        {"5e1", 50.0},
        {"-2.5", -2.5},
        {"0x10", 16.0},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"", std::nullopt},
        {"\t5", std::nullopt},
        {"5a", std::nullopt},
        {nullptr, std::nullopt},
        {json::object(), std::nullopt},
        {json::array({1}), std::nullopt},
        // Non-finite values read as absent so they can never reach a stored record.
        {"nan", std::nullopt},
        {"inf", std::nullopt},
        {"-Infinity", std::nullopt},
        {"1e999", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(UsageJSON::number(&c.value), c.expected);
    }
    EXPECT_EQ(UsageJSON::number(nullptr), std::nullopt);
}

TEST(UsageJSON, WindowFromObject) {
    const TimePoint event = *Dates::fromUnixSeconds(1767225600);
    auto w = UsageJSON::window(json::parse(R"({"used_percent":42.5,"window_minutes":300,"resets_at":1767225600})"),
                               event, "codex.general");
    ASSERT_TRUE(w);
    EXPECT_EQ(w->id, "codex.general.300");
    EXPECT_EQ(w->labelKey, "window.5h");
    EXPECT_EQ(w->usedPercent, 42.5);
    EXPECT_EQ(Dates::iso8601(*w->resetsAt), "2026-01-01T00:00:00Z");

    w = UsageJSON::window(json::parse(R"({"usage_percent":"17","limit_window_seconds":604800})"), event, "p");
    ASSERT_TRUE(w);
    EXPECT_EQ(w->usedPercent, 17);
    EXPECT_EQ(w->windowMinutes, 10080);
    EXPECT_EQ(w->labelKey, "window.week");
    EXPECT_FALSE(w->resetsAt);

    // A present null hides the second key name.
    EXPECT_FALSE(UsageJSON::window(json::parse(R"({"used_percent":null,"usage_percent":30})"), event, "p"));
    EXPECT_FALSE(UsageJSON::window(json::parse(R"({"used_percent":"nan"})"), event, "p"));

    EXPECT_EQ(UsageJSON::window(json::parse(R"({"used_percent":130})"), event, "p")->usedPercent, 100);
    EXPECT_EQ(UsageJSON::window(json::parse(R"({"used_percent":-5})"), event, "p")->usedPercent, 0);

    w = UsageJSON::window(json::parse(R"({"used_percent":10})"), event, "p");
    EXPECT_EQ(w->id, "p.0");
    EXPECT_EQ(w->labelKey, "window.5h");
    EXPECT_FALSE(w->windowMinutes);

    w = UsageJSON::window(json::parse(R"({"used_percent":10,"resets_in_seconds":3600})"), event, "p");
    EXPECT_EQ(Dates::iso8601(*w->resetsAt), "2026-01-01T01:00:00Z");
    w = UsageJSON::window(json::parse(R"({"used_percent":10,"resets_in_seconds":3600,"resets_at":"soon"})"), event,
                          "p");
    EXPECT_FALSE(w->resetsAt);

    for (const char* iso : {"2025-01-31T09:05:00.123Z", "2025-01-31T09:05:00Z", "2025-01-31T10:05:00+01:00"}) {
        w = UsageJSON::window(json{{"used_percent", 1}, {"reset_at", iso}}, event, "p");
        ASSERT_TRUE(w->resetsAt) << iso;
        EXPECT_EQ(Dates::iso8601(*w->resetsAt), "2025-01-31T09:05:00Z");
    }
    EXPECT_FALSE(
        UsageJSON::window(json{{"used_percent", 1}, {"reset_at", "2025-01-31 09:05:00Z"}}, event, "p")->resetsAt);

    w = UsageJSON::window(json::parse(R"({"used_percent":1,"window_minutes":299.9})"), event, "p");
    EXPECT_EQ(w->windowMinutes, 299);
    EXPECT_EQ(w->labelKey, "window.5h");
    // Lengths that do not fit 64 bits are absent rather than a crash.
    w = UsageJSON::window(json::parse(R"({"used_percent":1,"window_minutes":1e300})"), event, "p");
    EXPECT_FALSE(w->windowMinutes);
}

TEST(UsageJSON, LabelKeys) {
    const std::vector<std::pair<std::optional<int64_t>, std::string>> cases = {
        {std::nullopt, "window.5h"},
        {280, "window.5h"},
        {320, "window.5h"},
        {321, "5 h"},
        {10000, "window.week"},
        {10160, "window.week"},
        {10161, "7 d"},
        {2880, "2 d"},
        {1440, "1 d"},
        {120, "2 h"},
        {60, "1 h"},
        {45, "45 min"},
        {0, "0 min"},
        {-3, "-3 min"},
    };
    for (const auto& [m, label] : cases)
        EXPECT_EQ(UsageJSON::windowLabelKey(m), label);
}

TEST(UsageJSON, FindDict) {
    json nested = json::parse(R"({"a":{"rate_limits":{"x":1}}})");
    ASSERT_TRUE(UsageJSON::findDict("rate_limits", nested));
    EXPECT_EQ((*UsageJSON::findDict("rate_limits", nested))["x"], 1);

    json arrayFirst = json::parse(R"({"rate_limits":[{"rate_limits":{"y":2}}]})");
    ASSERT_TRUE(UsageJSON::findDict("rate_limits", arrayFirst));
    EXPECT_EQ((*UsageJSON::findDict("rate_limits", arrayFirst))["y"], 2);

    // Eight levels are examined, the ninth is not.
    json deep = json{{"rate_limits", json{{"z", 1}}}};
    for (int i = 0; i < 7; ++i)
        deep = json{{"k", deep}};
    EXPECT_TRUE(UsageJSON::findDict("rate_limits", deep));
    EXPECT_FALSE(UsageJSON::findDict("rate_limits", json{{"k", deep}}));
}
