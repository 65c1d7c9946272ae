#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "UpdaterTestFixture.h"
#include "support/Process.h"
#include "update/UpdateAttempts.h"

namespace fs = std::filesystem;
using Release = Updater::Release;

namespace {
TEST_F(UpdaterTest, StagesOnlyTheExpectedApplicationFromTheImage) {
    const fs::path unidentified = makeBundle(home.path() / "Unidentified", std::nullopt, "1.0.0", "old");
    const struct {
        const char* name;
        bool withApp;
        std::optional<std::string> identifier;
        std::optional<std::string> version;
        bool runningHasIdentifier;
        bool staged;
    } cases[] = {
        {"expected application", true, kIdentifier, "1.1.0", true, true},
        {"another version", true, kIdentifier, "1.1.1", true, false},
        {"no version", true, kIdentifier, std::nullopt, true, false},
        {"another identifier", true, "com.example.other", "1.1.0", true, false},
        {"no identifier in the image only", true, std::nullopt, "1.1.0", true, false},
        {"no identifier on either side", true, std::nullopt, "1.1.0", false, true},
        {"no application in the image", false, kIdentifier, "1.1.0", true, false},
    };
    const Release release{"1.1.0", "G.tar", kDigest, kSize, {}};
    for (const auto& c : cases) {
        const fs::path running = c.runningHasIdentifier ? installed : unidentified;
        // Beside the installed bundle, on its file system.
        const fs::path staging = running.parent_path() / ".Gaugelet-staged-1.1.0";
        fs::path source = home.path() / "sources" / c.name;
        if (c.withApp)
            makeBundle(source, c.identifier, c.version, "new");
        else
            home.write(fs::relative(source / "Other.app/Contents/Info.plist", home.path()).string(),
                       infoPlist(c.identifier, c.version));
        fs::path image = home.path() / "images" / (std::string(c.name) + ".tar");
        packImage(source, image);
        // What an earlier failed attempt left is replaced, never merged.
        home.write(fs::relative(staging / "Gaugelet.app/stale", home.path()).string(), "stale");

        auto u = updater(running);
        auto got = u->mountAndStage(image, release);
        if (c.staged) {
            EXPECT_EQ(got, staging / "Gaugelet.app") << c.name;
            EXPECT_EQ(readFile(staging / "Gaugelet.app/Contents/content"), "new") << c.name;
            EXPECT_FALSE(fs::exists(staging / "Gaugelet.app/stale")) << c.name;
        } else {
            EXPECT_EQ(got, std::nullopt) << c.name;
        }
        fs::remove_all(staging);
        EXPECT_EQ(entries(workDir()), std::vector<std::string>{}) << c.name << ": the mount point is gone";
    }
}

TEST_F(UpdaterTest, AnImageThatIsNotAnArchiveIsRefused) {
    fs::path image = home.write("image.tar", "not an archive");
    EXPECT_EQ(updater(installed)->mountAndStage(image, Release{"1.1.0", "G.tar", kDigest, kSize, {}}), std::nullopt);
    EXPECT_EQ(entries(workDir()), std::vector<std::string>{});
}
} // namespace

namespace {
// Whether a process still runs (a zombie waiting for its reaper does not).
bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

void replaceWith(const std::string& from, const fs::path& to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

// The program this build makes, with the core library it loads from its own folder, into `macos`.
void copyRealProgram(const fs::path& macos) {
    replaceWith(gaugeletBinary(), macos / "gaugelet");
    const std::string core = variable("GAUGELET_CORE_LIBRARY");
    replaceWith(core, macos / fs::path(core).filename());
}

// An image whose application has the right identifier and version but cannot start on this machine
// is refused before the swap: nothing is handed over, the installed bundle stays as it was, the
// download and the staged copy are gone, and one line says why.
TEST_F(UpdaterTest, AStagedBundleThatCannotStartHereIsNeverSwappedIn) {
    ASSERT_FALSE(variable("NEEDS_ABSENT_LIBRARY").empty());
    const fs::path pidFile = home.path() / "hanging child";
    const fs::path elsewhere = writeTool(home.path() / "tools", "gaugelet", loadCheckAnswer + "exit 0\n");
    using Change = std::function<void(const fs::path& macos)>;
    auto script = [](const std::string& body) -> Change {
        return [body](const fs::path& macos) { writeTool(macos, "gaugelet", body); };
    };
    const struct {
        const char* name;
        Change change;
        std::chrono::milliseconds limit = Updater::Options().stagedCheckTimeout;
    } cases[] = {
        {"no executable", [](const fs::path& m) { fs::remove(m / "gaugelet"); }},
        {"no interface module", [](const fs::path& m) { fs::remove(m / "gaugelet-ui.so"); }},
        {"executable without execute permission",
         [](const fs::path& m) {
             fs::permissions(m / "gaugelet", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                                 fs::perms::others_read);
         }},
        {"executable is a folder",
         [](const fs::path& m) {
             fs::remove(m / "gaugelet");
             fs::create_directory(m / "gaugelet");
         }},
        {"executable is a link out of the bundle",
         [&](const fs::path& m) {
             fs::remove(m / "gaugelet");
             fs::create_symlink(elsewhere, m / "gaugelet");
         }},
        {"answers, then exits with an error", script(loadCheckAnswer + "exit 3\n")},
        {"exits with 0 without the answer", script("exit 0\n")},
        {"answers, then crashes", script(loadCheckAnswer + "kill -SEGV $$\n")},
        {"executable needs a library missing here",
         [](const fs::path& m) { replaceWith(variable("NEEDS_ABSENT_LIBRARY"), m / "gaugelet"); }},
        {"executable without the core library beside it",
         [](const fs::path& m) { replaceWith(gaugeletBinary(), m / "gaugelet"); }},
        {"interface module that is no library", copyRealProgram},
        {"interface module needs a library missing here",
         [](const fs::path& m) {
             copyRealProgram(m);
             replaceWith(variable("MODULE_NEEDS_ABSENT_LIBRARY"), m / "gaugelet-ui.so");
         }},
        // Answers at once but never ends; what it started is ended with it. The limit leaves the
        // script ample time to note its child first.
        {"hangs past the time limit",
         script(loadCheckAnswer + "sleep 600 &\necho \"$!\" > " + quoted(pidFile.string()) + "\nwait\n"),
         std::chrono::seconds(2)},
    };
    const std::string before = readFile(installed / "Contents/MacOS/gaugelet");
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = "images/" + std::to_string(++n) + ".tar";
        const fs::path source = home.path() / "sources" / std::to_string(n);
        makeBundle(source, kIdentifier, "1.1.0", "new");
        c.change(source / "Gaugelet.app/Contents/MacOS");
        const fs::path image = home.path() / file;
        packImage(source, image);
        server.serve("/" + file, readFile(image));
        server.serve(kManifestPath, manifest("1.1.0", file, sha256Of(image), fs::file_size(image)));

        Updater::Options options;
        options.stagedCheckTimeout = c.limit;
        auto u = updater(installed, options);
        bool quitRequested = false;
        u->setQuitHandler([&] { quitRequested = true; });
        testing::internal::CaptureStderr();
        EXPECT_FALSE(u->checkAndInstall(true));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(Updater::kStagedDoesNotStart) + "\n");
        EXPECT_EQ(server.hits("/" + file), 1) << "downloaded and staged, then refused";
        EXPECT_FALSE(quitRequested);
        EXPECT_EQ(UpdateAttempts::count("1.1.0"), 0);
        EXPECT_EQ(entries(workDir()), std::vector<std::string>{}) << "image, staging and mount point are gone";
        EXPECT_EQ(entries(home.path() / "Applications"), std::vector<std::string>{"Gaugelet.app"});
        EXPECT_EQ(readFile(installed / "Contents/content"), "old");
        EXPECT_EQ(readFile(installed / "Contents/MacOS/gaugelet"), before);
    }
    std::ifstream pidText(pidFile);
    pid_t hanging = 0;
    ASSERT_TRUE(pidText >> hanging);
    EXPECT_TRUE(eventually([&] { return !running(hanging); }));
}

// An image of version 1.1.0 holding the program this build makes and its interface module, with
// or without its D-Bus services module, packed below `dir`.
fs::path realProgramImage(const fs::path& dir, bool withDBusModule) {
    const fs::path source = dir / "source";
    const fs::path macos = source / "Gaugelet.app/Contents/MacOS";
    makeBundle(source, kIdentifier, "1.1.0", "new");
    copyRealProgram(macos);
    replaceWith(variable("GAUGELET_UI_MODULE"), macos / "gaugelet-ui.so");
    if (withDBusModule)
        replaceWith(variable("GAUGELET_DBUS_MODULE"), macos / "gaugelet-dbus.so");
    const fs::path image = dir / "image.tar";
    packImage(source, image);
    return image;
}

// The program this build makes passes the check: its load check loads the interface module and
// the D-Bus services module.
TEST_F(UpdaterTest, TheRealProgramPassesTheStagedCheck) {
    // Left out by the build when it makes no interface module.
    ASSERT_FALSE(variable("GAUGELET_UI_MODULE").empty());
    const fs::path image = realProgramImage(home.path(), true);

    testing::internal::CaptureStderr();
    auto staged = updater(installed)->mountAndStage(image, Release{"1.1.0", "G.tar", kDigest, kSize, {}});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const fs::path apps = installed.parent_path();
    EXPECT_EQ(staged, apps / ".Gaugelet-staged-1.1.0/Gaugelet.app");
    EXPECT_EQ(entries(workDir()), std::vector<std::string>{});
    EXPECT_EQ(entries(apps), (std::vector<std::string>{".Gaugelet-staged-1.1.0", "Gaugelet.app"}));
    EXPECT_EQ(readFile(apps / ".Gaugelet-staged-1.1.0/Gaugelet.app/Contents/MacOS/gaugelet"),
              readFile(gaugeletBinary()));
}

// The same program without its D-Bus services module fails its load check, so the image is
// refused rather than installed without keychain, notifications and wake.
TEST_F(UpdaterTest, TheRealProgramWithoutItsDBusModuleIsRefused) {
    // Left out by the build when it makes no interface module.
    ASSERT_FALSE(variable("GAUGELET_UI_MODULE").empty());
    const fs::path image = realProgramImage(home.path(), false);

    testing::internal::CaptureStderr();
    auto staged = updater(installed)->mountAndStage(image, Release{"1.1.0", "G.tar", kDigest, kSize, {}});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(Updater::kStagedDoesNotStart) + "\n");
    EXPECT_EQ(staged, std::nullopt);
    EXPECT_TRUE(entries(workDir()).empty());
    EXPECT_EQ(entries(installed.parent_path()), std::vector<std::string>{"Gaugelet.app"});
}
} // namespace
