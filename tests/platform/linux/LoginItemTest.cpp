#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/Prefs.h"
#include "platform/LoginItem.h"
#include "support/TempHome.h"

namespace fs = std::filesystem;

namespace {
struct QuoteCase {
    std::string path;
    std::string written; // the Exec value as it appears in the file
};

TEST(LoginItemExec, QuotesAndEscapesAsDesktopEntriesRequire) {
    const QuoteCase cases[] = {
        {"/usr/bin/gaugelet", R"("/usr/bin/gaugelet")"},
        {"/opt/My Apps/Gaugelet.app/gaugelet", R"("/opt/My Apps/Gaugelet.app/gaugelet")"},
        {"/home/a$b/`x`/g", R"("/home/a\\$b/\\`x\\`/g")"},
        {"/home/a\"q/g", R"("/home/a\\"q/g")"},
        {"/home/back\\slash/g", R"("/home/back\\\\slash/g")"},
        {"/home/100%/g", R"("/home/100%%/g")"},
        {"/home/tab\there/g", R"("/home/tab\there/g")"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LoginItem::execArgument(c.path), c.written) << c.path;
}

class LoginItemTest : public ::testing::Test {
protected:
    TempHome home;
    fs::path xdg = home.path() / "xdg";
    fs::path entry = xdg / "autostart" / "gaugelet.desktop";
    void SetUp() override {
        home.setEnv("XDG_CONFIG_HOME", xdg.string());
        Prefs::registerDefaults();
    }
};

TEST_F(LoginItemTest, EnablingWritesAnEntryThatStartsThisProgram) {
    ASSERT_TRUE(Prefs::setBool(Prefs::Keys::launchAtLogin, false));
    ASSERT_EQ(LoginItem::entryPath(), entry);
    EXPECT_FALSE(LoginItem::isEnabled());

    ASSERT_TRUE(LoginItem::set(true));
    const std::string text = readFile(entry);
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
    EXPECT_NE(text.find("\nIcon=gaugelet\n"), std::string::npos)
        << "the icon that make install and the package put in place";
    EXPECT_NE(text.find("\nExec=" + LoginItem::execArgument(LoginItem::programPath().string()) + "\n"),
              std::string::npos);
    EXPECT_TRUE(LoginItem::isEnabled());
    EXPECT_TRUE(Prefs::boolean(Prefs::Keys::launchAtLogin));
    // The atomic write leaves no temporary file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), fs::directory_iterator{}), 1);

    ASSERT_TRUE(LoginItem::set(false));
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_FALSE(LoginItem::isEnabled());
    EXPECT_FALSE(Prefs::boolean(Prefs::Keys::launchAtLogin));
    // Unregistering what is not registered succeeds.
    EXPECT_TRUE(LoginItem::set(false));
}

TEST_F(LoginItemTest, WithoutXdgConfigHomeTheEntryLivesUnderDotConfig) {
    home.setEnv("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(LoginItem::entryPath(), home.path() / ".config" / "autostart" / "gaugelet.desktop");
    home.setEnv("XDG_CONFIG_HOME", "relative/dir");
    EXPECT_EQ(LoginItem::entryPath(), home.path() / ".config" / "autostart" / "gaugelet.desktop");
}

TEST_F(LoginItemTest, StatusIsEnabledOnlyForAVisibleEntryOfThisProgram) {
    const std::string self = LoginItem::programPath().string();
    const fs::path link = home.path() / "link to gaugelet";
    fs::create_symlink(self, link);
    struct Case {
        const char* name;
        std::string content;
        bool enabled;
    };
    const Case cases[] = {
        {"unquoted path", "[Desktop Entry]\nExec=" + self + " --flag\n", true},
        {"quoted path through a symlink", "[Desktop Entry]\nExec=" + LoginItem::execArgument(link.string()) + "\n",
         true},
        {"another program", "[Desktop Entry]\nExec=\"/usr/bin/true\"\n", false},
        {"hidden", "[Desktop Entry]\nExec=" + LoginItem::execArgument(self) + "\nHidden=true\n", false},
        {"switched off",
         "[Desktop Entry]\nExec=" + LoginItem::execArgument(self) + "\nX-GNOME-Autostart-enabled=false\n", false},
        {"Exec in another group", "[Desktop Entry]\nName=G\n[Desktop Action x]\nExec=" + self + "\n", false},
        {"unclosed quote", "[Desktop Entry]\nExec=\"" + self + "\n", false},
        {"no Exec", "[Desktop Entry]\nName=Gaugelet\n", false},
    };
    for (const auto& c : cases) {
        fs::create_directories(entry.parent_path());
        home.write(fs::relative(entry, home.path()).string(), c.content);
        EXPECT_EQ(LoginItem::isEnabled(), c.enabled) << c.name;
    }
}

TEST_F(LoginItemTest, FailuresAreLoggedAndLeaveThePreferenceAlone) {
    ASSERT_TRUE(Prefs::setBool(Prefs::Keys::launchAtLogin, false));
    // A plain file where the autostart folder should be makes registering impossible.
    home.write("xdg/autostart", "not a folder");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(LoginItem::set(true));
    const std::string registerLog = testing::internal::GetCapturedStderr();
    EXPECT_EQ(registerLog.rfind("LoginItem: register failed: ", 0), 0u) << registerLog;
    EXPECT_FALSE(Prefs::boolean(Prefs::Keys::launchAtLogin));
    EXPECT_FALSE(LoginItem::isEnabled());

    // A non-empty folder in the entry's place cannot be removed.
    fs::remove(xdg / "autostart");
    ASSERT_TRUE(Prefs::setBool(Prefs::Keys::launchAtLogin, true));
    home.write("xdg/autostart/gaugelet.desktop/inside", "x");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(LoginItem::set(false));
    const std::string unregisterLog = testing::internal::GetCapturedStderr();
    EXPECT_EQ(unregisterLog.rfind("LoginItem: unregister failed: ", 0), 0u) << unregisterLog;
    EXPECT_TRUE(Prefs::boolean(Prefs::Keys::launchAtLogin));
}
} // namespace
