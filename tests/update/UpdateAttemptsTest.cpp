#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/Prefs.h"
#include "support/TempHome.h"
#include "update/UpdateAttempts.h"

using nlohmann::json;

namespace {
TEST(UpdateAttempts, CountsPerVersionAndStartsOverOnAnotherShape) {
    struct Case {
        const char* what;
        std::optional<json> stored;     // the dictionary before
        std::vector<std::string> noted; // versions noted in order
        json after;                     // the dictionary after
        std::map<std::string, int64_t> reads;
    };
    const std::vector<Case> cases = {
        {"nothing stored", std::nullopt, {}, nullptr, {{"1.4.0", 0}}},
        {"same version twice", std::nullopt, {"1.4.0", "1.4.0"}, {{"1.4.0", 2}}, {{"1.4.0", 2}}},
        {"another version drops the first",
         std::nullopt,
         {"1.4.0", "1.4.0", "1.5.0"},
         {{"1.5.0", 1}},
         {{"1.5.0", 1}, {"1.4.0", 0}}},
        {"string entry", json{{"1.4.0", "2"}}, {}, {{"1.4.0", "2"}}, {{"1.4.0", 0}}},
        {"partly malformed record starts over",
         json{{"1.4.0", 2}, {"x", "bad"}},
         {"1.4.0"},
         {{"1.4.0", 1}},
         {{"1.4.0", 1}}},
        {"well-formed record counts on",
         json{{"1.4.0", 2}, {"1.3.0", 9}},
         {"1.4.0"},
         {{"1.4.0", 3}},
         {{"1.4.0", 3}, {"1.3.0", 0}}},
        {"count at the top stays there", json{{"9", INT64_MAX}}, {"9"}, {{"9", INT64_MAX}}, {{"9", INT64_MAX}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempHome home;
        if (c.stored) {
            ASSERT_TRUE(Prefs::setDictionary(Prefs::Keys::updateAttempts, *c.stored));
        }
        for (const auto& v : c.noted)
            UpdateAttempts::note(v);
        EXPECT_EQ(Prefs::dictionary(Prefs::Keys::updateAttempts).value_or(nullptr), c.after);
        for (const auto& [v, n] : c.reads)
            EXPECT_EQ(UpdateAttempts::count(v), n) << v;
    }
}

// A record edited by hand into another type reads as no attempts, and the next note starts over.
TEST(UpdateAttempts, ARecordOfAnotherTypeReadsAsNone) {
    TempHome home;
    home.write(".config/gaugelet/defaults.json", R"({"updateAttempts":[1]})");
    EXPECT_EQ(UpdateAttempts::count("1"), 0);
    UpdateAttempts::note("1");
    EXPECT_EQ(UpdateAttempts::count("1"), 1);
}
} // namespace
