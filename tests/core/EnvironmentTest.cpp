#include "core/Environment.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "claude/ClaudeDesktopUsage.h"
#include "claude/ClaudeLocalUsage.h"
#include "codex/CodexRollouts.h"
#include "core/Prefs.h"
#include "support/TempHome.h"

namespace fs = std::filesystem;

namespace {
TEST(EnvironmentTest, EveryReaderFollowsTheOneHomeRule) {
    const passwd* pw = ::getpwuid(::getuid());
    ASSERT_NE(pw, nullptr);
    const fs::path account = pw->pw_dir;
    TempHome home;
    struct Case {
        const char* name;
        std::optional<std::string> value;
        fs::path expected;
    };
    const std::vector<Case> cases = {
        {"set", home.path().string(), home.path()},
        {"empty", "", account},
        {"unset", std::nullopt, account},
    };
    for (const auto& c : cases) {
        home.setEnv("HOME", c.value);
        EXPECT_EQ(Environment::home(), c.expected) << c.name;
        // Preferences, both providers' readers and the desktop history agree on it.
        EXPECT_EQ(Prefs::filePath(), c.expected / ".config/gaugelet/defaults.json") << c.name;
        EXPECT_EQ(CodexRollouts::defaultBase(), c.expected / ".codex") << c.name;
        EXPECT_EQ(ClaudeLocalUsage::defaultDirectory(), c.expected / ".claude/projects") << c.name;
        EXPECT_EQ(ClaudeDesktopUsage::historyFiles(),
                  (std::vector<fs::path>{c.expected / ".config/Claude/plan-usage-history.json",
                                         ClaudeDesktopUsage::historyFile(c.expected)}))
            << c.name;
    }
}

TEST(EnvironmentTest, ReadersSeeTheSnapshotNotTheLiveEnvironment) {
    TempHome home;
    home.setEnv("CODEX_HOME", "/first");
    ::setenv("CODEX_HOME", "/second", 1); // no capture: nothing of ours reads the environment itself
    EXPECT_EQ(CodexRollouts::defaultBase(), fs::path("/first"));
    EXPECT_EQ(Environment::variable("CODEX_HOME"), "/first");
    Environment::capture();
    EXPECT_EQ(CodexRollouts::defaultBase(), fs::path("/second"));
    EXPECT_EQ(Environment::nonEmpty("GAUGELET_NOT_SET_ANYWHERE"), std::nullopt);
}
} // namespace
