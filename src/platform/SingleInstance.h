#pragma once
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

// One tray application per user session. The first copy takes a lock file and listens on a Unix
// socket beside it; a later copy finds the lock taken and asks that copy, over the socket, to show
// its usage panel, then exits. A socket rather than a D-Bus name: it works where no session bus
// runs and cannot hang on a bus that never answers, and the kernel names the peer's user
// (SO_PEERCRED), so another user's copy is never reached. The lock is released by the kernel
// when its holder dies, even by SIGKILL, so a stale socket file never blocks a start.
class SingleInstance {
public:
    // The one request: show the usage panel. Anything else is ignored and closed.
    static constexpr std::string_view kRequest = "show\n";
    static constexpr std::string_view kAnswer = "ok\n";

    // Where the lock and the socket live: $XDG_RUNTIME_DIR (private to the user by definition),
    // else the preferences' folder. Read from the environment snapshot.
    static std::filesystem::path directory();

    // Takes the session's place in `dir` (created 0700 if missing): the listening copy, or
    // nothing when another live copy holds the lock. When the place cannot be set up at all (an
    // unusable folder, a path too long for a socket) the copy runs on its own: the claim holds no
    // socket then (listenFd() < 0).
    static std::unique_ptr<SingleInstance> claim(const std::filesystem::path& dir);

    // Asks the copy holding `dir` to show its panel. True once the request was written to a copy
    // of the same user; waits up to `timeout` for the socket to appear and for the answer.
    static bool handOver(const std::filesystem::path& dir, std::chrono::milliseconds timeout);

    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // The listening socket (non-blocking), for the event loop to watch; -1 when there is none.
    int listenFd() const { return listenFd_; }
    // One pending connection from a process of the same user (non-blocking, close-on-exec), or
    // -1 with errno EAGAIN when none is waiting, or another errno when the connection could not
    // be taken (EMFILE: out of descriptors). Connections of other users are closed here.
    int acceptPeer() const;

    // What a peer sent so far says: wait for more, the request (answer it), or close it.
    enum class Reading { incomplete, request, invalid };
    static Reading classify(std::string_view received);

private:
    SingleInstance(int lockFd, int listenFd, std::filesystem::path socketPath);
    int lockFd_;
    int listenFd_;
    std::filesystem::path socketPath_;
};
