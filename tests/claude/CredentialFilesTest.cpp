#include <gtest/gtest.h>

#include "claude/CredentialFiles.h"
#include "support/TempHome.h"

namespace fs = std::filesystem;

namespace {
TEST(ClaudeCredentialFilesTest, ExistingCandidatesInOrder) {
    TempHome home;
    EXPECT_TRUE(ClaudeCredentialFiles::present().empty());
    home.write(".config/claude/.credentials.json", "{}");
    EXPECT_EQ(home.relative(ClaudeCredentialFiles::present()),
              std::vector<std::string>{".config/claude/.credentials.json"});
    home.write(".claude/.credentials.json", "{}");
    EXPECT_EQ(home.relative(ClaudeCredentialFiles::present()),
              (std::vector<std::string>{".claude/.credentials.json", ".config/claude/.credentials.json"}));
}

TEST(ClaudeCredentialFilesTest, ALinkCountsOnlyWhenItsTargetExists) {
    TempHome home;
    fs::create_directories(home.path() / ".claude");
    fs::create_symlink(home.path() / "dotfiles/credentials.json", home.path() / ".claude/.credentials.json");
    EXPECT_TRUE(ClaudeCredentialFiles::present().empty()) << "a dangling link holds no credential";
    home.write("dotfiles/credentials.json", "{}");
    EXPECT_EQ(home.relative(ClaudeCredentialFiles::present()), std::vector<std::string>{".claude/.credentials.json"});
}
} // namespace
