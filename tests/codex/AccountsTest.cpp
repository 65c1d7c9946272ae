#include <gtest/gtest.h>

#include "Jwt.h"
#include "codex/Accounts.h"
#include "support/TempHome.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {
std::vector<std::string> relativeTo(const fs::path& root, const std::vector<fs::path>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths)
        out.push_back(p.lexically_relative(root).string());
    return out;
}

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
    EXPECT_EQ(relativeTo(home.path(), Accounts::codexAuthFiles()), homeOnly);

    home.setEnv("CODEX_HOME", "");
    EXPECT_EQ(relativeTo(home.path(), Accounts::codexAuthFiles()), homeOnly);

    home.setEnv("CODEX_HOME", (home.path() / "custom").string());
    auto withCustom = homeOnly;
    withCustom.insert(withCustom.begin(), {"custom/auth-z.json", "custom/accounts/x.json"});
    EXPECT_EQ(relativeTo(home.path(), Accounts::codexAuthFiles()), withCustom);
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
    EXPECT_EQ(relativeTo(home.path(), Accounts::codexAuthFiles()),
              std::vector<std::string>{".config/codex/accounts/a.json"});
}

TEST(ClaudeCredentialFilesTest, ExistingCandidatesInOrder) {
    TempHome home;
    EXPECT_TRUE(Accounts::claudeCredentialFiles().empty());
    home.write(".config/claude/.credentials.json", "{}");
    EXPECT_EQ(relativeTo(home.path(), Accounts::claudeCredentialFiles()),
              std::vector<std::string>{".config/claude/.credentials.json"});
    home.write(".claude/.credentials.json", "{}");
    EXPECT_EQ(relativeTo(home.path(), Accounts::claudeCredentialFiles()),
              (std::vector<std::string>{".claude/.credentials.json", ".config/claude/.credentials.json"}));
}

TEST(ClaudeCredentialFilesTest, ALinkCountsOnlyWhenItsTargetExists) {
    TempHome home;
    fs::create_directories(home.path() / ".claude");
    fs::create_symlink(home.path() / "dotfiles/credentials.json", home.path() / ".claude/.credentials.json");
    EXPECT_TRUE(Accounts::claudeCredentialFiles().empty()) << "a dangling link holds no credential";
    home.write("dotfiles/credentials.json", "{}");
    EXPECT_EQ(relativeTo(home.path(), Accounts::claudeCredentialFiles()),
              std::vector<std::string>{".claude/.credentials.json"});
}

TEST(FindEmailTest, KeysDepthAndNesting) {
    struct Case {
        const char* json;
        std::optional<std::string> email;
    } cases[] = {
        {R"({"email":"none","profile":{"email_address":"ann@example.com"}})", "ann@example.com"},
        {R"({"userEmail":"u@x.io","account_email":"a@x.io"})", "a@x.io"},
        {R"([1,{"x":[{"email":"deep@x.io"}]}])", "deep@x.io"},
        {R"({"a":{"b":{"c":{"email":"four@x.io"}}}})", "four@x.io"},
        {R"({"a":{"b":{"c":{"d":{"email":"five@x.io"}}}}})", std::nullopt},
        {R"({"email":["in@array.io"]})", std::nullopt},
        {R"({"email":42,"name":"no at sign"})", std::nullopt},
        {R"("top@level.io")", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Accounts::findEmail(json::parse(c.json)), c.email) << c.json;
}

TEST(EmailFromJWTTest, PayloadDecoding) {
    // Question marks and ">" encode to "-" and "_" in base64url; the payload needs no padding.
    const std::string address = "\u00fc?"
                                "?>?"
                                "@x.io";
    std::string tricky = R"({"email":")" + address + R"(","n":"~~"})";
    std::string token = makeJWT(tricky);
    ASSERT_NE(token.find_first_of("-_"), std::string::npos);
    ASSERT_NE(base64url(tricky).size() % 4, 0u);

    struct Case {
        std::string token;
        std::optional<std::string> email;
    } cases[] = {
        {token, address},
        {makeJWT(R"({"preferred_username":"pu@x.io","email":"plain"})"), "pu@x.io"},
        {makeJWT(R"({"sub":"1","https://api.openai.com/profile":{"email":"ns@x.io"}})"), "ns@x.io"},
        {".." + base64url("{}") + ".." + base64url(R"({"email":"e@x.io"})"), "e@x.io"}, // empty pieces dropped
        {base64url(R"({"email":"e@x.io"})"), std::nullopt},                             // one piece
        {"a.!!!!.c", std::nullopt},
        {"a." + base64url("[\"e@x.io\"]") + ".c", std::nullopt},
        {"a." + base64url("\xff\xfe{") + ".c", std::nullopt},
        {"a.Zm9vY.c", std::nullopt}, // length 1 modulo 4 cannot be base64
        {makeJWT(R"({"email":"no-at-sign"})"), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Accounts::emailFromJWT(c.token), c.email) << c.token;
}

TEST(MaskTest, CountsUserPerceivedCharacters) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"a@x.io", "a*@x.io"},
        {"ab@x.io", "a*@x.io"},
        {"abc@x.io", "a**@x.io"},
        {"anna@example.com", "a***@example.com"},
        {"abcdefghi@x.io", "a********@x.io"},
        {"abcdefghijklmnop@x.io", "a********@x.io"},
        {"no-at-sign", "no-at-sign"},
        {"@leading.io", "@leading.io"},
        {"a@b@c", "a*@b@c"},
        {"e\u0301ve@x.io", "e\u0301**@x.io"},                                       // é written as e + combining accent
        {"\u00e9ve@x.io", "\u00e9**@x.io"},                                         // é precomposed
        {"\U0001F469\u200D\U0001F4BBab@x.io", "\U0001F469\u200D\U0001F4BB**@x.io"}, // ZWJ sequence
        {"\U0001F1E7\U0001F1F7x@x.io", "\U0001F1E7\U0001F1F7*@x.io"},               // flag pair
        {"\u2764\uFE0Fab@x.io", "\u2764\uFE0F**@x.io"},                             // variation selector
    };
    for (const auto& c : cases)
        EXPECT_EQ(Accounts::mask(c.in), c.out) << c.in;
}
} // namespace
