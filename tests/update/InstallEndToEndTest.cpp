#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "UpdateFixtures.h"
#include "core/Prefs.h"
#include "support/Process.h"
#include "support/TempHome.h"
#include "update/Updater.h"

namespace fs = std::filesystem;

namespace {
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string nextVersion(const std::string& v) {
    auto dot = v.rfind('.');
    return v.substr(0, dot + 1) + std::to_string(std::stoll(v.substr(dot + 1)) + 1);
}

// The installed bundle of this build is replaced by the next version, published by the release
// step on a loopback server, through one real check of a running copy.
TEST(InstallEndToEndTest, ReplacesTheInstalledBundleWithTheNextRelease) {
    TempHome home;
    const std::string current = GAUGELET_VERSION;
    const std::string next = nextVersion(current);
    const fs::path apps = home.path() / "Applications folder";

    // The launcher entry and icon go to a folder of their own, leaving the bundle alone in `apps`.
    auto installed =
        runProcess({env("CMAKE_COMMAND"), "--install", env("GAUGELET_BUILD_DIR"), "--prefix", apps.string()},
                   {{"GAUGELET_INSTALL_DATADIR", (home.path() / "share").string()}});
    ASSERT_EQ(installed.exitCode, 0) << installed.err;
    const fs::path target = apps / "Gaugelet.app";
    Bundle before = Bundle::at(target);
    EXPECT_EQ(before.identifier, "com.velmora.gaugelet");
    EXPECT_EQ(before.shortVersion, current);
    EXPECT_TRUE(fs::is_regular_file(target / "Contents/MacOS/gaugelet"));

    // The next release: the same bundle with its version raised and a file to recognise it by.
    const fs::path build = home.path() / "next" / "Gaugelet.app";
    fs::create_directories(build.parent_path());
    ASSERT_EQ(runProcess({"/bin/cp", "-a", target.string(), build.string()}).exitCode, 0);
    std::string plist = readFile(build / "Contents/Info.plist");
    const std::string from = "<string>" + current + "</string>";
    for (auto at = plist.find(from); at != std::string::npos; at = plist.find(from, at))
        plist.replace(at, from.size(), "<string>" + next + "</string>");
    std::ofstream(build / "Contents/Info.plist", std::ios::trunc) << plist;
    home.write(fs::relative(build / "Contents/Resources/next-release", home.path()).string(), next);
    auto released = runProcess({env("RELEASE_SCRIPT"), build.string(), (home.path() / "site").string()});
    ASSERT_EQ(released.exitCode, 0) << released.err;

    UpdateServer server;
    server.serveDirectory(home.path() / "site");
    const fs::path openLog = home.path() / "opened";
    const fs::path open = writeTool(home.path() / "tools", "open-app", "printf '%s\\n' \"$*\" >> " + quoted(openLog.string()) + "\n");

    // Through a shell that reaps the driver as soon as it quits, as a session would, and keeps the
    // script's output off our pipes.
    const fs::path output = home.path() / "driver output";
    auto run = runProcess({"/bin/sh", "-c", "\"$0\" \"$1\" \"$2\" > \"$3\" 2>&1", env("UPDATE_DRIVER"), target.string(),
                           open.string(), output.string()},
                          {{"VELMORA_UPDATE_BASE", server.base()}});
    EXPECT_EQ(run.exitCode, 0);

    // The script runs on after the driver has quit; it ends by removing itself.
    const fs::path work = *Updater::temporaryDirectory();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!entries(work).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));

    EXPECT_EQ(readFile(output), "handedOver=1 quitRequested=1\n");
    EXPECT_EQ(entries(work), std::vector<std::string>{}) << "image, staging, script and marker are gone";
    EXPECT_EQ(Bundle::at(target).shortVersion, next);
    EXPECT_EQ(readFile(target / "Contents/Resources/next-release"), next);
    EXPECT_EQ(entries(apps), std::vector<std::string>{"Gaugelet.app"}) << "no backup left";
    EXPECT_EQ(Prefs::updateAttempts(next), 1);
    EXPECT_EQ(readFile(openLog), target.string() + "/Contents/MacOS/gaugelet\n");
    EXPECT_EQ(server.hits("/updates/gaugelet-linux.json"), 1);
    EXPECT_EQ(server.hits("/updates/Gaugelet-" + next + ".tar"), 1);
}
} // namespace
