#include <gtest/gtest.h>

#include "diagnostics/Dispatch.h"

using Dispatch::Choice;
using Dispatch::Mode;

TEST(Dispatch, TableOfArgumentLists) {
    struct Case {
        std::vector<std::string> args;
        Choice expected;
    };
    const std::vector<Case> cases = {
        {{"gaugelet"}, {Mode::normal, "", false, false}},
        {{"gaugelet", "--selftest-rollouts", "/d"}, {Mode::selftestRollouts, "/d", false, false}},
        // value at the end: ignored, dispatch goes on
        {{"gaugelet", "--selftest-rollouts"}, {Mode::normal, "", false, false}},
        {{"gaugelet", "--selftest-fetch", "--selftest-rollouts"}, {Mode::selftestFetch, "", false, false}},
        {{"gaugelet", "--selftest-rollouts", "/d", "--selftest-fetch"}, {Mode::selftestRollouts, "/d", false, false}},
        // the value is taken verbatim even when it looks like a switch
        {{"gaugelet", "--selftest-rollouts", "--selftest-fetch"},
         {Mode::selftestRollouts, "--selftest-fetch", false, false}},
        {{"gaugelet", "--debug-endpoints", "all", "--selftest-fetch"}, {Mode::selftestFetch, "", false, false}},
        {{"gaugelet", "--consent", "--selftest-fetch"}, {Mode::selftestFetch, "", true, false}},
        {{"gaugelet", "--debug-endpoints", "codex"}, {Mode::debugEndpoints, "codex", false, false}},
        {{"gaugelet", "--debug-endpoints", "bogus"}, {Mode::debugEndpoints, "bogus", false, false}},
        {{"gaugelet", "--debug-endpoints"}, {Mode::normal, "", false, false}},
        {{"gaugelet", "--selftest-notify", "--selftest-icons", "/p.png"}, {Mode::selftestNotify, "", false, false}},
        {{"gaugelet", "--selftest-icons", "/p.png"}, {Mode::selftestIcons, "/p.png", false, false}},
        {{"gaugelet", "--live", "--selftest-ui", "/u.png"}, {Mode::selftestUI, "/u.png", false, true}},
        {{"gaugelet", "--selftest-ui", "/u.png", "--live"}, {Mode::selftestUI, "/u.png", false, true}},
        {{"gaugelet", "--selftest-ui"}, {Mode::normal, "", false, false}},
        {{"gaugelet", "--selftest-load"}, {Mode::selftestLoad, "", false, false}},
        {{"gaugelet", "--status"}, {Mode::status, "text", false, false, false}},
        {{"gaugelet", "--follow", "--status", "--format", "waybar"}, {Mode::status, "waybar", false, false, true}},
        // a format standing last is ignored; an unknown one is passed on for the mode to refuse
        {{"gaugelet", "--status", "--format"}, {Mode::status, "text", false, false, false}},
        {{"gaugelet", "--format", "bogus", "--status"}, {Mode::status, "bogus", false, false, false}},
        {{"gaugelet", "--status", "--selftest-ui", "/u.png"}, {Mode::selftestUI, "/u.png", false, false}},
        {{"gaugelet", "--status", "--selftest-load"}, {Mode::status, "text", false, false, false}},
        {{"gaugelet", "--http-helper"}, {Mode::httpHelper, "", false, false}},
        {{"gaugelet", "--status", "--http-helper"}, {Mode::status, "text", false, false, false}},
        {{"gaugelet", "--http-helper", "--selftest-load"}, {Mode::httpHelper, "", false, false}},
        // The swap helper's arguments are paths and a command, so it counts only as the first.
        {{"gaugelet", "--finish-update", "/a/G.app", "/a/.s/G.app", "1", "/m", "20000", "--status"},
         {Mode::finishUpdate, "", false, false}},
        {{"gaugelet", "--status", "--finish-update"}, {Mode::status, "text", false, false, false}},
        {{"gaugelet", "/x", "--finish-update"}, {Mode::normal, "", false, false}},
        // tested last: every other mode wins
        {{"gaugelet", "--selftest-load", "--selftest-ui", "/u.png"}, {Mode::selftestUI, "/u.png", false, false}},
        // the first occurrence supplies the value
        {{"gaugelet", "--selftest-icons", "a", "--selftest-icons", "b"}, {Mode::selftestIcons, "a", false, false}},
        // exact, case-sensitive, no "=" form, element 0 takes part
        {{"gaugelet", "--selftest-fetch=1", "--SELFTEST-FETCH", "--selftest"}, {Mode::normal, "", false, false}},
        {{"--selftest-fetch"}, {Mode::selftestFetch, "", false, false}},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.args)
            joined += a + " ";
        SCOPED_TRACE(joined);
        EXPECT_EQ(Dispatch::choose(c.args), c.expected);
    }
}
