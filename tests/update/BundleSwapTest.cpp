// The swap helper (the program in its swap mode) killed with SIGKILL at each step of its work:
// whatever the step, the installed path holds exactly one complete bundle that starts, old or new,
// and the next check clears what the helper left beside it.
//
// The seam is the system call boundary: the real program runs under ptrace, stopped at the entry
// of every system call, and the test kills it at the entry of the call that begins a step (a
// process killed at a system call's entry never performs that call). Nothing in the program knows
// it is watched, and every step the program could be stopped at is a point between two calls.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include "UpdateFixtures.h"
#include "UpdaterTestFixture.h"
#include "core/Subprocess.h"
#include "support/Process.h"

namespace fs = std::filesystem;

namespace {
// A program started under ptrace and stopped at the entry of each of its system calls.
class Traced {
public:
    struct Call {
        long nr = -1;
        std::array<unsigned long long, 6> args{};
    };

    explicit Traced(const std::vector<std::string>& argv) {
        std::vector<std::string> copy = argv;
        std::vector<char*> args;
        for (auto& a : copy)
            args.push_back(a.data());
        args.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only calls that are safe after fork in a process with threads.
            ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
            ::raise(SIGSTOP);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid_, &status, 0);
        ::ptrace(PTRACE_SETOPTIONS, pid_, nullptr,
                 reinterpret_cast<void*>(long(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACEEXEC)));
    }
    ~Traced() {
        if (!ended_)
            kill();
    }

    // Runs on to the next system call's entry; nullopt once the process has ended.
    std::optional<Call> next() {
        int signal = 0;
        for (;;) {
            ::ptrace(PTRACE_SYSCALL, pid_, nullptr, reinterpret_cast<void*>(long(signal)));
            signal = 0;
            int status = 0;
            if (::waitpid(pid_, &status, 0) != pid_ || WIFEXITED(status) || WIFSIGNALED(status)) {
                ended_ = true;
                status_ = status;
                return std::nullopt;
            }
            const int stop = WSTOPSIG(status);
            if (stop == (SIGTRAP | 0x80)) {
                __ptrace_syscall_info info{};
                ::ptrace(PTRACE_GET_SYSCALL_INFO, pid_, reinterpret_cast<void*>(sizeof info), &info);
                if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
                    Call c;
                    c.nr = long(info.entry.nr);
                    for (int i = 0; i < 6; ++i)
                        c.args[size_t(i)] = info.entry.args[i];
                    return c;
                }
            } else if (stop != SIGTRAP) {
                signal = stop; // a signal for the program: delivered as it would be
            }
        }
    }

    // A text argument of the stopped program.
    std::string text(unsigned long long address) const {
        char buffer[4096] = {};
        iovec local{buffer, sizeof buffer - 1}, remote{reinterpret_cast<void*>(address), sizeof buffer - 1};
        const ssize_t n = ::process_vm_readv(pid_, &local, 1, &remote, 1, 0);
        return n > 0 ? std::string(buffer) : std::string();
    }

    void kill() {
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) == pid_ && !WIFEXITED(status) && !WIFSIGNALED(status))
            ;
        ended_ = true;
        status_ = status;
    }
    bool exitedWith(int code) const { return ended_ && WIFEXITED(status_) && WEXITSTATUS(status_) == code; }

private:
    pid_t pid_ = -1;
    bool ended_ = false;
    int status_ = 0;
};

class BundleSwapTest : public UpdaterTest {
protected:
    void SetUp() override {
        UpdaterTest::SetUp();
        apps = installed.parent_path();
        staged = makeBundle(apps / ".Gaugelet-staged-2.0", kIdentifier, "2.0", "new");
        marker = workDir() / "Gaugelet-update-1.started";
        openLog = home.path() / "opened";
        open = writeTool(home.path() / "tools", "open-app", "printf '%s\\n' \"$*\" >> " + quoted(openLog.string()));
    }

    std::vector<std::string> helperArguments(pid_t old) const {
        return {gaugeletBinary(), Updater::kSwapSwitch, installed.string(),
                staged.string(),  std::to_string(old),  marker.string(),
                "20000",          open.string(),        installed.string() + "/Contents/MacOS/gaugelet"};
    }

    // What the installed path holds: "old" or "new" when it is one whole bundle that starts, else
    // what is wrong with it.
    std::string installedBundle() const {
        const std::string content = readFile(installed / "Contents/content");
        const auto version = Bundle::at(installed).shortVersion;
        if (!((content == "old" && version == "1.0.0") || (content == "new" && version == "2.0")))
            return "mixed: " + content + " " + version.value_or("(no version)");
        if (!fs::is_regular_file(installed / "Contents/MacOS/gaugelet-ui.so"))
            return "no interface module";
        auto r = runProcess({(installed / "Contents/MacOS/gaugelet").string(), Updater::kLoadCheckSwitch});
        if (r.exitCode != 0 || r.out != Updater::kLoadCheckAnswer)
            return "does not start";
        return content;
    }

    int opened() const {
        const std::string s = fs::exists(openLog) ? readFile(openLog) : std::string();
        return int(std::count(s.begin(), s.end(), '\n'));
    }

    // Back to the installed bundle `copy` holds, with nothing opened yet.
    void restore(const fs::path& copy) {
        fs::remove_all(apps);
        fs::copy(copy, apps, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        fs::remove(openLog);
    }

    // A stand-in for the old program, which the helper waits for.
    static Subprocess oldProgram() {
        Subprocess::Options o;
        o.argv = {"/bin/sleep", "600"};
        return Subprocess::start(o);
    }

    // A check with nothing newer on the server removes what an interrupted swap left.
    void nextCheck() {
        server.serve(kManifestPath, manifest("1.0.0", "G.tar", kDigest));
        updater(installed)->checkAndInstall(true);
    }

    fs::path apps, staged, marker, openLog, open;
};

bool isAny(long nr, std::initializer_list<long> numbers) {
    return std::find(numbers.begin(), numbers.end(), nr) != numbers.end();
}

// Each row names a step by the system call that begins it; the helper is killed at that call's entry.
TEST_F(BundleSwapTest, AKilledSwapLeavesOneWholeBundle) {
    using Seen = std::function<bool(const Traced&, const Traced::Call&)>;
    const auto call = [](std::initializer_list<long> numbers) -> Seen {
        std::vector<long> list(numbers);
        return [list](const Traced&, const Traced::Call& c) {
            return std::find(list.begin(), list.end(), c.nr) != list.end();
        };
    };
    const Seen waiting = call({SYS_poll, SYS_ppoll});
    const Seen syncing = call({SYS_fsync});
    const Seen exchanging = call({SYS_renameat2});
    const Seen spawning = call({SYS_clone, SYS_clone3, SYS_vfork});
    const Seen reaping = call({SYS_wait4, SYS_waitid});
    const Seen unlinking = call({SYS_unlinkat, SYS_rmdir, SYS_unlink});
    const Seen anything = [](const Traced&, const Traced::Call&) { return true; };
    const Seen markerRemoval = [this](const Traced& t, const Traced::Call& c) {
        return (c.nr == SYS_unlinkat && t.text(c.args[1]) == marker.string()) ||
               (c.nr == SYS_unlink && t.text(c.args[0]) == marker.string());
    };
    const struct {
        const char* step;
        // The kill comes at the first call that matches these in turn, each after the one before.
        std::vector<Seen> at;
        int nth = 1; // of the last one
        const char* installedAfter;
        int openedAfter;
    } steps[] = {
        {"marker written, the old process still runs", {waiting}, 1, "old", 0},
        {"the old process has quit, the staged copy goes to disk", {waiting, syncing}, 1, "old", 0},
        {"about to exchange", {waiting, exchanging}, 1, "old", 0},
        {"just exchanged", {waiting, exchanging, anything}, 1, "new", 0},
        {"starting the new one", {waiting, exchanging, spawning}, 1, "new", 0},
        {"the new one started", {waiting, exchanging, spawning, reaping, anything}, 1, "new", 1},
        {"removing the old copy", {waiting, exchanging, reaping, unlinking}, 3, "new", 1},
        {"removing the marker", {waiting, exchanging, markerRemoval}, 1, "new", 1},
        {"not killed", {waiting, exchanging, [](const Traced&, const Traced::Call&) { return false; }}, 1, "new", 1},
    };
    const fs::path installedCopy = home.path() / "installed copy";
    fs::copy(apps, installedCopy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);

    for (const auto& s : steps) {
        SCOPED_TRACE(s.step);
        restore(installedCopy);
        // The old program: it quits once the helper has begun to wait for it.
        Subprocess old = oldProgram();
        ASSERT_TRUE(old.started());

        Traced helper(helperArguments(old.pid()));
        size_t stage = 0;
        int matches = 0;
        bool killed = false;
        while (auto c = helper.next()) {
            // The old program quits as it would on seeing the marker, unless this step ends here.
            if (stage == 0 && waiting(helper, *c) && s.at.size() > 1) {
                old.signal(SIGKILL);
                old.wait();
            }
            if (s.at[stage](helper, *c)) {
                if (stage + 1 < s.at.size()) {
                    ++stage;
                } else if (++matches == s.nth) {
                    helper.kill();
                    killed = true;
                    break;
                }
            }
        }
        EXPECT_EQ(killed, std::string(s.step) != "not killed");
        EXPECT_TRUE(killed || helper.exitedWith(0));
        EXPECT_EQ(installedBundle(), s.installedAfter);
        EXPECT_EQ(opened(), s.openedAfter);
        for (const auto& name : entries(apps))
            EXPECT_TRUE(name == "Gaugelet.app" || name == ".Gaugelet-staged-2.0") << name;
        nextCheck();
        EXPECT_EQ(entries(apps), std::vector<std::string>{"Gaugelet.app"});
        EXPECT_EQ(installedBundle(), s.installedAfter);
        fs::remove(marker);
    }
}

// The same at every system call from the start of the wait to the end, without naming steps: each
// kill leaves the old bundle or the new one, whole; the relaunch, once it happened, was of the new.
TEST_F(BundleSwapTest, AKillAtAnySystemCallLeavesOneWholeBundle) {
    const fs::path installedCopy = home.path() / "installed copy";
    fs::copy(apps, installedCopy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    int newSeen = 0;
    for (int k = 1;; ++k) {
        SCOPED_TRACE("killed at system call " + std::to_string(k) + " of the swap");
        restore(installedCopy);
        Subprocess old = oldProgram();
        ASSERT_TRUE(old.started());
        Traced helper(helperArguments(old.pid()));
        int counted = 0;
        bool waited = false, killed = false;
        while (auto c = helper.next()) {
            if (!waited && isAny(c->nr, {SYS_poll, SYS_ppoll})) {
                waited = true;
                old.signal(SIGKILL);
                old.wait();
            }
            if (waited && ++counted == k) {
                helper.kill();
                killed = true;
                break;
            }
        }
        const std::string now = installedBundle();
        EXPECT_TRUE(now == "old" || now == "new") << now;
        newSeen += now == "new";
        // A relaunch only ever starts the new bundle, and at most once.
        EXPECT_LE(opened(), 1);
        EXPECT_TRUE(opened() == 0 || now == "new");
        nextCheck();
        EXPECT_EQ(entries(apps), std::vector<std::string>{"Gaugelet.app"});
        fs::remove(marker);
        if (!killed) {
            EXPECT_TRUE(helper.exitedWith(0));
            EXPECT_EQ(now, "new");
            EXPECT_EQ(opened(), 1);
            break;
        }
        ASSERT_LT(k, 2000) << "the swap never ends";
    }
    EXPECT_GT(newSeen, 1);
}
} // namespace

namespace {
// Where the exchange is refused (a file system without it answers EINVAL, an old kernel or a
// sandbox ENOSYS), the hand-over takes the script's two moves; elsewhere the helper's exchange.
// Either way the new bundle is installed and started, and nothing is left behind.
TEST_F(BundleSwapTest, TheScriptSwapsWhereTheExchangeIsRefused) {
    const fs::path installedCopy = home.path() / "installed copy";
    fs::copy(apps, installedCopy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    for (const char* refusal : {"", "EINVAL", "ENOSYS"}) {
        SCOPED_TRACE(*refusal ? refusal : "exchange available");
        restore(installedCopy);
        std::vector<std::string> argv = {variable("UPDATE_DRIVER"), "--swap", installed.string(), staged.string(),
                                         open.string()};
        if (*refusal)
            argv.insert(argv.begin(), {variable("REFUSE_EXCHANGE"), refusal});
        // The driver quits after the hand-over; what it started runs on and ends by removing its files.
        // Through a shell that reaps the driver as soon as it quits, as a session would (the
        // script waits for a process that is gone, not for a zombie), and keeps what the driver
        // started off our pipes.
        const fs::path output = home.path() / "driver output";
        argv.insert(argv.begin(), {"/bin/sh", "-c", "\"$@\" > \"$0\" 2>&1", output.string()});
        EXPECT_EQ(runProcess(argv).exitCode, 0);
        EXPECT_EQ(readFile(output), "handedOver=1 quitRequested=1\n");
        EXPECT_TRUE(eventually([&] { return opened() == 1 && entries(workDir()).empty(); }))
            << "started " << opened() << " times";
        EXPECT_EQ(installedBundle(), "new");
        EXPECT_EQ(entries(apps), std::vector<std::string>{"Gaugelet.app"});
        EXPECT_EQ(readFile(openLog), installed.string() + "/Contents/MacOS/gaugelet\n");
    }
}
} // namespace

namespace {
// The helper run to its end: it goes ahead after its bound when the old program does not quit,
// and where the exchange fails it keeps and relaunches the old bundle and drops the staged copy.
TEST_F(BundleSwapTest, TheHelperEndsWithOneBundleAndOneRelaunch) {
    const fs::path installedCopy = home.path() / "installed copy";
    fs::copy(apps, installedCopy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    const struct {
        const char* name;
        bool oldQuits;
        bool stagedMissing;
        int status;
        const char* installedAfter;
    } cases[] = {
        {"the old program quits", true, false, 0, "new"},
        {"the old program outlives the wait", false, false, 0, "new"},
        {"the exchange fails", true, true, 1, "old"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restore(installedCopy);
        if (c.stagedMissing)
            fs::remove_all(staged);
        Subprocess old = oldProgram();
        ASSERT_TRUE(old.started());
        if (c.oldQuits) {
            old.signal(SIGKILL);
            old.waitExit(std::chrono::steady_clock::now() + std::chrono::seconds(20));
        }
        std::vector<std::string> argv = helperArguments(old.pid());
        argv[6] = "300"; // the wait's bound, in milliseconds
        const auto began = std::chrono::steady_clock::now();
        auto r = runProcess(argv);
        const auto took = std::chrono::steady_clock::now() - began;
        EXPECT_EQ(r.exitCode, c.status) << r.err;
        EXPECT_TRUE(c.oldQuits || took >= std::chrono::milliseconds(300)) << "waited for the old program first";
        EXPECT_EQ(installedBundle(), c.installedAfter);
        EXPECT_EQ(readFile(openLog), installed.string() + "/Contents/MacOS/gaugelet\n");
        EXPECT_EQ(entries(apps), std::vector<std::string>{"Gaugelet.app"});
        EXPECT_FALSE(fs::exists(marker));
    }
}
} // namespace
