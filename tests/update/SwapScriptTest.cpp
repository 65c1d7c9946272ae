#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

#include "UpdateFixtures.h"
#include "core/Prefs.h"
#include "platform/HttpClient.h"
#include "support/Process.h"
#include "support/TempHome.h"
#include "update/UpdateAttempts.h"
#include "update/Updater.h"

namespace fs = std::filesystem;

namespace {
// The swap script run by the real /bin/sh, with fake tools, in folders whose names have spaces.
class SwapScriptTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = home.path() / "Work dir";
        fakes = root / "fake bin";
        target = makeBundle(root / "My Apps", kIdentifier, "1.0.0", "old");
        staging = root / "tmp dir" / "Gaugelet-staged-2.0";
        staged = makeBundle(staging, kIdentifier, "2.0", "new");
        script = root / "tmp dir" / "Gaugelet-update-1.sh";
        marker = root / "tmp dir" / "Gaugelet-update-2.started";
        openLog = root / "open log";
        sleepLog = root / "sleep log";
        writeTool(fakes, "sleep", "echo slept >> " + quoted(sleepLog.string()) + "\n");
        tools = Updater::Tools::platform();
        tools.open = {
            writeTool(fakes, "open-app", "printf '%s\\n' \"$*\" >> " + quoted(openLog.string()) + "\n").string()};
    }

    // A process identifier that no process can have: the kernel hands out identifiers below
    // pid_max only. (A reaped child's identifier may be reused at once, and a zombie still
    // answers kill -0.)
    static std::string deadPid() {
        long max = 0;
        std::ifstream("/proc/sys/kernel/pid_max") >> max;
        EXPECT_GT(max, 0);
        const pid_t pid = static_cast<pid_t>(max);
        EXPECT_EQ(::kill(pid, 0), -1);
        EXPECT_EQ(errno, ESRCH);
        return std::to_string(pid);
    }

    ProcessResult runScript(const std::string& pid) {
        std::ofstream(script) << Updater::swapScript(tools);
        return runProcess({"/bin/sh", script.string(), target.string(), staged.string(), pid, marker.string()},
                          {{"PATH", fakes.string() + ":" + std::getenv("PATH")}});
    }

    std::vector<std::string> appsFolder() { return entries(target.parent_path()); }
    std::string opened() { return fs::exists(openLog) ? readFile(openLog) : std::string(); }
    int sleeps() {
        std::string s = fs::exists(sleepLog) ? readFile(sleepLog) : std::string();
        return int(std::count(s.begin(), s.end(), '\n'));
    }

    TempHome home;
    fs::path root, fakes, target, staging, staged, script, marker, openLog, sleepLog;
    Updater::Tools tools;
};

TEST_F(SwapScriptTest, ReplacesTheBundleAndRelaunchesIt) {
    auto r = runScript(deadPid());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readFile(target / "Contents/content"), "new");
    EXPECT_EQ(appsFolder(), std::vector<std::string>{"Gaugelet.app"}) << "no backup left";
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_EQ(opened(), target.string() + "/Contents/MacOS/gaugelet\n");
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_FALSE(fs::exists(script));
    EXPECT_EQ(sleeps(), 0);
}

TEST_F(SwapScriptTest, GoesAheadWhenTheOldProcessOutlivesTheWait) {
    auto r = runScript(std::to_string(getpid()));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(sleeps(), 100);
    EXPECT_EQ(readFile(target / "Contents/content"), "new");
    EXPECT_EQ(opened(), target.string() + "/Contents/MacOS/gaugelet\n");
}

TEST_F(SwapScriptTest, ReopensTheOldApplicationWhenItCannotBeMovedAside) {
    writeTool(fakes, "mv", "exit 1\n");
    auto r = runScript(deadPid());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(readFile(target / "Contents/content"), "old");
    EXPECT_EQ(appsFolder(), std::vector<std::string>{"Gaugelet.app"});
    EXPECT_EQ(opened(), target.string() + "/Contents/MacOS/gaugelet\n");
    EXPECT_TRUE(fs::exists(marker)) << "the marker comes first";
}

TEST_F(SwapScriptTest, RestoresTheOldBundleWhenTheCopyFails) {
    // A copy that leaves a partial bundle behind and fails.
    tools.copy = {writeTool(fakes, "copy", "mkdir -p \"$2\" && echo partial > \"$2/partial\"\nexit 1\n").string()};
    auto r = runScript(deadPid());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readFile(target / "Contents/content"), "old");
    EXPECT_FALSE(fs::exists(target / "partial"));
    EXPECT_EQ(appsFolder(), std::vector<std::string>{"Gaugelet.app"});
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_EQ(opened(), target.string() + "/Contents/MacOS/gaugelet\n");
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_FALSE(fs::exists(script));
}

// The helper (or, where the exchange is not used, the script) that never starts: after the wait
// for its marker the application logs one line, removes what it prepared and keeps running.
TEST_F(SwapScriptTest, AHelperThatNeverStartsLeavesTheApplicationRunning) {
    Prefs::registerDefaults();
    // A program that exits without doing anything, so no marker ever appears.
    const std::string never = writeTool(fakes, "no-shell", "exit 0\n").string();
    const struct {
        const char* route;
        std::vector<std::string> helper;
    } cases[] = {
        {"the exchange helper", {never, Updater::kSwapSwitch}},
        {"the script", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.route);
        tools.helper = c.helper;
        tools.shell = never;
        Updater::Options options;
        options.markerTimeout = std::chrono::milliseconds(200);
        // No manifest is read here (the staged bundle is handed over directly), so no key is trusted.
        Updater u(makeDefaultHttpClient(), Bundle::at(target), tools, options, {});
        bool quit = false;
        u.setQuitHandler([&] { quit = true; });
        fs::path work = *Updater::temporaryDirectory();
        fs::path beside = target.parent_path() / ".Gaugelet-staged-2.0";
        fs::path workStaged = makeBundle(beside, kIdentifier, "2.0", "new");

        testing::internal::CaptureStderr();
        EXPECT_FALSE(u.swap(workStaged, target, "2.0"));
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Updater: helper did not start, keeping the current version\n");
        EXPECT_EQ(entries(work), std::vector<std::string>{}) << "script and marker removed";
        EXPECT_EQ(appsFolder(), std::vector<std::string>{"Gaugelet.app"}) << "staging removed";
        EXPECT_FALSE(quit);
        EXPECT_EQ(UpdateAttempts::count("2.0"), 0);
        EXPECT_EQ(readFile(target / "Contents/content"), "old");
    }
}

// A helper that has not given its marker when the application stops waiting is stopped, so that
// it never swaps under the application that goes on running.
TEST_F(SwapScriptTest, AHelperWithoutItsMarkerIsStopped) {
    Prefs::registerDefaults();
    const fs::path pidFile = root / "helper pid";
    tools.helper = {writeTool(fakes, "slow", "echo $$ > " + quoted(pidFile.string()) + "\nexec /bin/sleep 600\n")};
    Updater::Options options;
    options.markerTimeout = std::chrono::milliseconds(1000);
    Updater u(makeDefaultHttpClient(), Bundle::at(target), tools, options, {});
    fs::path workStaged = makeBundle(target.parent_path() / ".Gaugelet-staged-2.0", kIdentifier, "2.0", "new");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(u.swap(workStaged, target, "2.0"));
    testing::internal::GetCapturedStderr();
    std::ifstream in(pidFile);
    pid_t pid = 0;
    ASSERT_TRUE(in >> pid) << "the helper started";
    // Reaped by swap() itself: the process is gone, not merely signalled.
    std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
    std::string command((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    EXPECT_EQ(command.find("600"), std::string::npos) << "still running: " << command;
    if (command.find("600") != std::string::npos)
        ::kill(pid, SIGKILL);
}
} // namespace
