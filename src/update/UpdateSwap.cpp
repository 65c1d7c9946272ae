// The swap of the installed bundle for the staged one, done by the program's own executable in its
// helper mode (Updater::kSwapSwitch) once the old process has quit.
//
// Why a helper mode and not a shell script: the exchange of two folders in one step is a system
// call (renameat2 with RENAME_EXCHANGE) that no shell tool of the supported systems offers, and the
// helper can wait for the old process through a pidfd taken while that process still runs (it waits
// for our marker), so a process that later gets the same identifier is never mistaken for it. The
// helper is the running (old) executable, so the side that hands over and the side that takes over
// are always the same version.
//
// At every moment the installed path holds one complete bundle, old or new: before the exchange the
// old one, after it the new one, whatever kills the helper in between. What can be left is the
// hidden staging folder beside it (the staged new copy, or the old copy being removed), which the
// next check removes (Updater::removeLeftovers).
#include "update/Updater.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "core/Posix.h"
#include "core/Subprocess.h"
#include "update/UpdaterCommon.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using UpdaterCommon::removeTree;

namespace {
void syncPath(const fs::path& p, int flags) {
    const int fd = ::open(p.c_str(), flags | O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Writes what a tree holds to the disk, files and folders alike, without following links: the
// exchange must never make a bundle visible whose files are still only in memory.
void syncTree(const fs::path& root) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::error_code e2;
        const auto type = it->symlink_status(e2).type();
        if (type == fs::file_type::regular)
            syncPath(it->path(), O_NOFOLLOW);
        else if (type == fs::file_type::directory)
            syncPath(it->path(), O_DIRECTORY | O_NOFOLLOW);
    }
    syncPath(root, O_DIRECTORY | O_NOFOLLOW);
}

bool exchange(const fs::path& a, const fs::path& b) {
    return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

// Waits until the process behind `pidfd` (or, where the kernel gives none, `pid`) has ended, at
// most `limit`; the swap goes ahead after that regardless.
void waitForExit(int pidfd, pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    if (pidfd >= 0) {
        Posix::waitUntil(pidfd, POLLIN, deadline);
        return;
    }
    for (auto now = std::chrono::steady_clock::now(); now < deadline; now = std::chrono::steady_clock::now()) {
        if (::kill(pid, 0) != 0 && errno == ESRCH)
            return;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(deadline - now, 200ms));
    }
}

// The relaunch: the open command with its standard streams on the null device, waited for (it
// detaches what it starts).
void open(const std::vector<std::string>& command) {
    Subprocess::Options o;
    o.argv = command;
    o.descriptors = {Subprocess::Descriptor::null(0), Subprocess::Descriptor::null(1), Subprocess::Descriptor::null(2)};
    o.defaultSignals = true;
    Subprocess::run(o);
}
} // namespace

bool Updater::exchangeWorksIn(const fs::path& dir) {
    // Two empty folders made for the test, exchanged and removed again. Where this fails the
    // file system refuses the exchange (EINVAL: network and FUSE file systems, ecryptfs and others
    // without it; ENOSYS: kernels before 3.15 and sandboxes that filter the call) and the swap
    // takes the script's two moves instead.
    const fs::path a = dir / ".exchange-a", b = dir / ".exchange-b";
    ::mkdir(a.c_str(), 0700);
    ::mkdir(b.c_str(), 0700);
    const bool works = exchange(a, b);
    ::rmdir(a.c_str());
    ::rmdir(b.c_str());
    return works;
}

int Updater::finishSwap(const std::vector<std::string>& args) {
    // TARGET STAGED PID STARTED WAIT_MS OPEN...
    if (args.size() < 6)
        return 2;
    const fs::path target = args[0], staged = args[1], started = args[3];
    char* end = nullptr;
    const long pid = std::strtol(args[2].c_str(), &end, 10);
    // STAGED's folder is removed at the end, so it must be a staging folder of ours.
    if (!target.is_absolute() || !staged.is_absolute() || !started.is_absolute() || *end != '\0' || pid <= 0 ||
        !staged.parent_path().filename().string().starts_with(kStagingPrefix))
        return 2;
    const long long wait = std::strtoll(args[4].c_str(), &end, 10);
    if (*end != '\0' || wait < 0)
        return 2;
    const std::vector<std::string> command(args.begin() + 5, args.end());

    // Taken before the marker: the old process waits for the marker, so it still runs here.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_t(pid), 0));
    const int marker = ::open(started.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (marker < 0)
        return 1;
    ::close(marker);
    waitForExit(pidfd, pid_t(pid), std::chrono::milliseconds(wait));

    syncTree(staged);
    if (!exchange(staged, target)) {
        // The old bundle was never touched: it comes back, the staged copy goes.
        removeTree(staged.parent_path());
        open(command);
        ::unlink(started.c_str());
        return 1;
    }
    syncPath(target.parent_path(), O_DIRECTORY);
    open(command);
    // The staging folder now holds the old bundle.
    removeTree(staged.parent_path());
    ::unlink(started.c_str());
    return 0;
}
