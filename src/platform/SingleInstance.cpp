#include "platform/SingleInstance.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "core/Environment.h"
#include "core/Posix.h"

namespace fs = std::filesystem;

namespace {
constexpr const char* kLockName = "gaugelet-instance.lock";
constexpr const char* kSocketName = "gaugelet-instance.socket";

std::optional<sockaddr_un> socketAddress(const fs::path& path) {
    sockaddr_un address{};
    const std::string p = path.string();
    if (p.size() >= sizeof(address.sun_path))
        return std::nullopt;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, p.data(), p.size());
    return address;
}

bool sameUser(int fd) {
    ucred peer{};
    socklen_t length = sizeof(peer);
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::geteuid();
}

// A private folder of ours: created 0700, and only used when it is a real folder of this user
// that nobody else can write to.
bool privateFolder(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir.parent_path(), ec);
    ::mkdir(dir.c_str(), 0700);
    struct stat st{};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}
} // namespace

fs::path SingleInstance::directory() {
    if (auto runtime = Environment::nonEmpty("XDG_RUNTIME_DIR"); runtime && fs::path(*runtime).is_absolute())
        return *runtime;
    return Environment::configHome() / "gaugelet";
}

SingleInstance::SingleInstance(int lockFd, int listenFd, fs::path socketPath)
    : lockFd_(lockFd), listenFd_(listenFd), socketPath_(std::move(socketPath)) {}

SingleInstance::~SingleInstance() {
    if (listenFd_ >= 0) {
        // Still ours while the lock is held: no other copy can have bound a new one meanwhile.
        ::unlink(socketPath_.c_str());
        ::close(listenFd_);
    }
    if (lockFd_ >= 0)
        ::close(lockFd_);
}

std::unique_ptr<SingleInstance> SingleInstance::claim(const fs::path& dir) {
    const auto alone = [] { return std::unique_ptr<SingleInstance>(new SingleInstance(-1, -1, {})); };
    if (!privateFolder(dir))
        return alone();
    const int lock = ::open((dir / kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0)
        return alone();
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        const bool held = errno == EWOULDBLOCK;
        ::close(lock);
        return held ? nullptr : alone();
    }
    const fs::path socketPath = dir / kSocketName;
    const auto address = socketAddress(socketPath);
    if (!address)
        return std::unique_ptr<SingleInstance>(new SingleInstance(lock, -1, {}));
    // Whatever is there was left by a copy that died: the lock says no copy runs.
    ::unlink(socketPath.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const mode_t mask = ::umask(0177);
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) == 0;
    ::umask(mask);
    if (!bound || ::listen(fd, 8) != 0) {
        if (fd >= 0)
            ::close(fd);
        return std::unique_ptr<SingleInstance>(new SingleInstance(lock, -1, {}));
    }
    return std::unique_ptr<SingleInstance>(new SingleInstance(lock, fd, socketPath));
}

bool SingleInstance::handOver(const fs::path& dir, std::chrono::milliseconds timeout) {
    const auto address = socketAddress(dir / kSocketName);
    if (!address)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int fd = -1;
    // The running copy may still be setting its socket up. Never a blocking connect: with the
    // running copy stopped and its backlog full, that would wait for ever.
    for (;;) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return false;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) == 0)
            break;
        if (errno == EINPROGRESS) {
            int error = 0;
            socklen_t length = sizeof(error);
            if (Posix::waitUntil(fd, POLLOUT, deadline) &&
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0)
                break;
        }
        ::close(fd);
        fd = -1;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Never SIGPIPE: the other copy may quit at this very moment.
    const bool sent = sameUser(fd) && Posix::waitUntil(fd, POLLOUT, deadline) &&
                      ::send(fd, kRequest.data(), kRequest.size(), MSG_NOSIGNAL) == ssize_t(kRequest.size());
    if (sent) {
        // The answer says the request was read; a busy copy reads it later all the same.
        char answer[8];
        if (Posix::waitUntil(fd, POLLIN, deadline))
            (void)::read(fd, answer, sizeof(answer));
    }
    ::close(fd);
    return sent;
}

int SingleInstance::acceptPeer() const {
    if (listenFd_ < 0) {
        errno = EBADF;
        return -1;
    }
    for (;;) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return -1;
        if (sameUser(fd))
            return fd;
        ::close(fd);
    }
}

SingleInstance::Reading SingleInstance::classify(std::string_view received) {
    if (received == kRequest)
        return Reading::request;
    if (received.size() < kRequest.size() && kRequest.substr(0, received.size()) == received)
        return Reading::incomplete;
    return Reading::invalid;
}
