#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "core/Environment.h"
#include "core/Subprocess.h"

namespace {
// The state letter of a process in /proc ('Z' for a zombie), or 0 when there is no such process.
char state(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : 0;
}

std::string readAll(int fd) {
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        out.append(buffer, size_t(n));
    return out;
}

Subprocess::Options shell(const std::string& script) {
    Subprocess::Options o;
    o.argv = {"/bin/sh", "-c", script};
    return o;
}

// Looking at a process that ended never reaps it, so its identifier cannot pass to another
// process while it is still signalled; once reaped, signals go nowhere.
TEST(SubprocessTest, SignalsOnlyEverReachTheProcessItStarted) {
    Subprocess child = Subprocess::start(shell("exit 3"));
    ASSERT_TRUE(child.started());
    const pid_t pid = child.pid();
    ASSERT_TRUE(child.waitExit(std::chrono::steady_clock::now() + std::chrono::seconds(20)));
    EXPECT_TRUE(child.exited());
    EXPECT_EQ(state(pid), 'Z') << "kept as a zombie until wait()";
    EXPECT_TRUE(child.signal(SIGTERM));
    const int status = child.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
    EXPECT_EQ(state(pid), 0);
    EXPECT_FALSE(child.signal(SIGTERM));
    EXPECT_EQ(child.wait(), status) << "the same status again";
}

TEST(SubprocessTest, AProcessStillOwnedIsKilledWithItsGroup) {
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    pid_t pid = 0, grandchild = 0;
    {
        Subprocess::Options o = shell("sleep 600 & echo $!; wait");
        o.descriptors = {Subprocess::Descriptor::copy(1, out[1])};
        o.group = Subprocess::Group::own;
        Subprocess child = Subprocess::start(o);
        ASSERT_TRUE(child.started());
        pid = child.pid();
        ::close(out[1]);
        char buffer[32] = {};
        ASSERT_GT(::read(out[0], buffer, sizeof buffer - 1), 0);
        grandchild = std::atoi(buffer);
        EXPECT_EQ(::getpgid(grandchild), pid) << "in the child's own group";
        EXPECT_FALSE(child.exited());
    }
    ::close(out[0]);
    EXPECT_EQ(state(pid), 0) << "killed and reaped";
    // The grandchild is not ours to reap: it is gone or a zombie waiting for init, once the kernel
    // has delivered the group's signal to it (kill() returns before that).
    char g = state(grandchild);
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         g != 0 && g != 'Z' && std::chrono::steady_clock::now() < until; g = state(grandchild))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(g == 0 || g == 'Z') << g;
}

TEST(SubprocessTest, GivesTheChildTheDescriptorsAndEnvironmentAskedFor) {
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    // Not close-on-exec, so only closeOthers keeps it out of the child.
    const int stray = ::open("/dev/null", O_RDONLY);
    Subprocess::Options o = shell("echo \"$ONLY\" \"${HOME:-unset}\"; [ -e /proc/self/fd/" + std::to_string(stray) +
                                  " ] && echo leaked; cat; echo err >&2");
    o.environment = std::vector<std::string>{"ONLY=this", "PATH=/usr/bin:/bin"};
    o.descriptors = {Subprocess::Descriptor::null(0), Subprocess::Descriptor::copy(1, out[1]),
                     Subprocess::Descriptor::copy(2, out[1])};
    o.closeOthers = true;
    Subprocess child = Subprocess::start(o);
    ::close(out[1]);
    ::close(stray);
    ASSERT_TRUE(child.started());
    EXPECT_EQ(readAll(out[0]), "this unset\nerr\n");
    ::close(out[0]);
    EXPECT_EQ(WEXITSTATUS(child.wait()), 0);
}

// The tray adjusts its own environment for Qt (a silent bus switched off, a display platform
// chosen); what it starts, an updated copy of itself above all, must see the session as it was.
TEST(SubprocessTest, WithoutAnEnvironmentAskedForTheChildSeesTheOneTheProgramStartedWith) {
    ::setenv("GAUGELET_STARTED_WITH", "real", 1);
    ::unsetenv("GAUGELET_ADDED_LATER");
    Environment::capture();
    ::setenv("GAUGELET_STARTED_WITH", "disabled:", 1);
    ::setenv("GAUGELET_ADDED_LATER", "yes", 1);
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    Subprocess::Options o = shell("echo \"$GAUGELET_STARTED_WITH\" \"${GAUGELET_ADDED_LATER:-unset}\"");
    o.descriptors = {Subprocess::Descriptor::copy(1, out[1])};
    Subprocess child = Subprocess::start(o);
    ::close(out[1]);
    ASSERT_TRUE(child.started());
    EXPECT_EQ(readAll(out[0]), "real unset\n");
    ::close(out[0]);
    EXPECT_EQ(WEXITSTATUS(child.wait()), 0);
    ::unsetenv("GAUGELET_STARTED_WITH");
    ::unsetenv("GAUGELET_ADDED_LATER");
    Environment::capture();
}

TEST(SubprocessTest, TellsWhyAProgramDidNotStart) {
    Subprocess::Options o;
    o.argv = {"/nonexistent/program"};
    Subprocess child = Subprocess::start(o);
    EXPECT_FALSE(child.started());
    EXPECT_EQ(child.error(), ENOENT);
    EXPECT_EQ(Subprocess::run(o), std::nullopt);
    o.argv = {"true"};
    EXPECT_FALSE(Subprocess::start(o).started()) << "no search of PATH unless asked";
    o.searchPath = true;
    auto status = Subprocess::run(o);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}
} // namespace
