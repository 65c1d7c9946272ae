#include "core/Subprocess.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "core/Environment.h"
#include "core/Posix.h"

Subprocess::Descriptor Subprocess::Descriptor::null(int fd) {
    return open(fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
}

Subprocess::Subprocess(Subprocess&& other) noexcept { *this = std::move(other); }

Subprocess& Subprocess::operator=(Subprocess&& other) noexcept {
    if (this != &other) {
        release();
        pid_ = other.pid_;
        pidfd_ = other.pidfd_;
        error_ = other.error_;
        reaped_ = other.reaped_;
        ownGroup_ = other.ownGroup_;
        status_ = other.status_;
        other.pid_ = -1;
        other.pidfd_ = -1;
        other.reaped_ = false;
    }
    return *this;
}

Subprocess::~Subprocess() { release(); }

void Subprocess::release() {
    if (pid_ > 0 && !reaped_) {
        if (ownGroup_)
            ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        wait();
    }
    if (pidfd_ >= 0)
        ::close(pidfd_);
    pid_ = -1;
    pidfd_ = -1;
}

Subprocess Subprocess::start(const Options& options) {
    Subprocess child;
    if (options.argv.empty()) {
        child.error_ = EINVAL;
        return child;
    }
    std::vector<std::string> argv = options.argv;
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<std::string> environment = options.environment ? *options.environment : Environment::all();
    std::vector<char*> envp;
    for (auto& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (const auto& d : options.descriptors) {
        if (d.close)
            posix_spawn_file_actions_addclose(&actions, d.fd);
        else if (d.from >= 0)
            posix_spawn_file_actions_adddup2(&actions, d.from, d.fd);
        else
            posix_spawn_file_actions_addopen(&actions, d.fd, d.path.c_str(), d.flags, 0600);
    }
    if (options.closeOthers)
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    short flags = 0;
    if (options.defaultSignals) {
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &all);
        flags |= POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    }
    if (options.group == Group::own) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&attributes, 0);
    } else if (options.group == Group::session) {
        flags |= POSIX_SPAWN_SETSID;
    }
    posix_spawnattr_setflags(&attributes, flags);

    pid_t pid = -1;
    char** env = envp.data();
    const int rc = options.searchPath ? ::posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), env)
                                      : ::posix_spawn(&pid, args[0], &actions, &attributes, args.data(), env);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        child.error_ = rc;
        return child;
    }
    child.pid_ = pid;
    child.ownGroup_ = options.group != Group::same;
    // Through syscall(): the C library of Debian 12 declares pidfd_open without C linkage. The
    // process is ours and not yet reaped, so the descriptor is for exactly this process.
    child.pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (child.pidfd_ >= 0)
        ::fcntl(child.pidfd_, F_SETFD, FD_CLOEXEC);
    return child;
}

std::optional<int> Subprocess::run(const Options& options) {
    Subprocess child = start(options);
    if (!child.started())
        return std::nullopt;
    return child.wait();
}

bool Subprocess::exited() {
    if (pid_ <= 0 || reaped_)
        return pid_ > 0;
    // WNOWAIT leaves the process a zombie: its identifier stays ours until wait().
    siginfo_t info{};
    return ::waitid(P_PID, id_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
}

bool Subprocess::waitExit(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        if (exited())
            return true;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0 || pid_ <= 0)
            return false;
        if (pidfd_ >= 0) {
            Posix::waitUntil(pidfd_, POLLIN, deadline);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, 10)));
        }
    }
}

bool Subprocess::signal(int sig) { return pid_ > 0 && !reaped_ && ::kill(pid_, sig) == 0; }

bool Subprocess::signalGroup(int sig) { return pid_ > 0 && !reaped_ && ownGroup_ && ::kill(-pid_, sig) == 0; }

int Subprocess::wait() {
    if (pid_ <= 0 || reaped_)
        return status_;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR) {
            status = -1;
            break;
        }
    }
    reaped_ = true;
    status_ = status;
    return status_;
}

int Subprocess::stop() {
    signal(SIGTERM);
    return wait();
}

void Subprocess::detach() {
    if (pid_ > 0 && !reaped_) {
        const pid_t pid = pid_;
        std::thread([pid] {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    }
    reaped_ = true; // no longer ours to signal or reap
    release();
}
