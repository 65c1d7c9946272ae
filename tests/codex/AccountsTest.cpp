#include <gtest/gtest.h>

#include "codex/Accounts.h"
#include "support/TempHome.h"

namespace fs = std::filesystem;

namespace {
TEST(CodexAuthFilesTest, SearchOrderAndNameRules) {
    TempHome home;
    for (const char* f : {".codex/auth.json", ".codex/Auth.json", ".codex/my-auth.json", ".codex/auth-work.json",
                          ".codex/auth.json.json", ".codex/auth.txt", ".codex/accounts/b.json",
                          ".codex/accounts/a.json", ".codex/accounts/Auth.json", ".codex/accounts/notes.txt",
                          ".config/codex/auth.json", "custom/auth-z.json", "custom/accounts/x.json"})
        home.write(f, "{}");
    fs::create_directories(home.path() / ".codex/auth-dir.json"); // kind of entry does not matter
    const std::vector<std::string> homeOnly = {
        ".codex/auth-dir.json",      ".codex/auth-work.json",  ".codex/auth.json",       ".codex/auth.json.json",
        ".codex/accounts/Auth.json", ".codex/accounts/a.json", ".codex/accounts/b.json", ".config/codex/auth.json"};
    EXPECT_EQ(home.relative(Accounts::codexAuthFiles()), homeOnly);

    home.setEnv("CODEX_HOME", "");
    EXPECT_EQ(home.relative(Accounts::codexAuthFiles()), homeOnly);

    home.setEnv("CODEX_HOME", (home.path() / "custom").string());
    auto withCustom = homeOnly;
    withCustom.insert(withCustom.begin(), {"custom/auth-z.json", "custom/accounts/x.json"});
    EXPECT_EQ(home.relative(Accounts::codexAuthFiles()), withCustom);
}

TEST(CodexAuthFilesTest, SameDirectoryIsListedOnceUnlessReachedThroughALink) {
    TempHome home;
    home.write(".codex/auth.json", "{}");
    home.write(".codex/accounts/a.json", "{}");
    const std::string codex = (home.path() / ".codex").string();
    for (const std::string& variant : {codex + "/", codex + "/../.codex", codex + "/./accounts/.."}) {
        home.setEnv("CODEX_HOME", variant);
        auto files = Accounts::codexAuthFiles();
        ASSERT_EQ(files.size(), 2u) << variant;
        // The location is kept as first found.
        EXPECT_EQ(files[0], fs::path(variant) / "auth.json") << variant;
    }
    fs::create_directory_symlink(home.path() / ".codex", home.path() / "link");
    home.setEnv("CODEX_HOME", (home.path() / "link").string());
    EXPECT_EQ(Accounts::codexAuthFiles().size(), 4u);
}

TEST(CodexAuthFilesTest, UnlistableBaseSkipsItsAccountsToo) {
    TempHome home;
    home.write("notadir", "x");
    home.write(".config/codex/accounts/a.json", "{}");
    home.setEnv("CODEX_HOME", (home.path() / "notadir").string());
    EXPECT_EQ(home.relative(Accounts::codexAuthFiles()), std::vector<std::string>{".config/codex/accounts/a.json"});
}

} // namespace
