#include <gtest/gtest.h>

#include "claude/CredentialFiles.h"
#include "support/TempHome.h"

namespace fs = std::filesystem;

namespace {
std::vector<std::string> relativeTo(const fs::path& root, const std::vector<fs::path>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths)
        out.push_back(p.lexically_relative(root).string());
    return out;
}

TEST(ClaudeCredentialFilesTest, ExistingCandidatesInOrder) {
    TempHome home;
    EXPECT_TRUE(ClaudeCredentialFiles::present().empty());
    home.write(".config/claude/.credentials.json", "{}");
    EXPECT_EQ(relativeTo(home.path(), ClaudeCredentialFiles::present()),
              std::vector<std::string>{".config/claude/.credentials.json"});
    home.write(".claude/.credentials.json", "{}");
    EXPECT_EQ(relativeTo(home.path(), ClaudeCredentialFiles::present()),
              (std::vector<std::string>{".claude/.credentials.json", ".config/claude/.credentials.json"}));
}

TEST(ClaudeCredentialFilesTest, ALinkCountsOnlyWhenItsTargetExists) {
    TempHome home;
    fs::create_directories(home.path() / ".claude");
    fs::create_symlink(home.path() / "dotfiles/credentials.json", home.path() / ".claude/.credentials.json");
    EXPECT_TRUE(ClaudeCredentialFiles::present().empty()) << "a dangling link holds no credential";
    home.write("dotfiles/credentials.json", "{}");
    EXPECT_EQ(relativeTo(home.path(), ClaudeCredentialFiles::present()),
              std::vector<std::string>{".claude/.credentials.json"});
}
} // namespace
