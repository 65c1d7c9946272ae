#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// The one way the program (and its tests) start another program: posix_spawn with the
// descriptors, environment, signal state and session it asks for, and an owner for the process.
//
// The owner is what makes signalling safe: a process identifier is only reserved until its
// process is reaped, after which the system may give it to a stranger. A Subprocess reaps only in
// wait() (or by its reaper thread after detach()); until then it keeps the process at least a
// zombie, so signal() always reaches the process it started, and after the reaping signal() does
// nothing. exited() and waitExit() look without reaping for the same reason.
class Subprocess {
public:
    // What one descriptor of the child is: a copy of one of ours, a file opened for it, or closed.
    struct Descriptor {
        int fd = -1;
        int from = -1;    // ours, dup'ed to `fd`
        std::string path; // else opened as `fd` with `flags`
        int flags = 0;
        bool close = false;
        static Descriptor copy(int fd, int from) { return {fd, from, {}, 0, false}; }
        static Descriptor open(int fd, std::string path, int flags) { return {fd, -1, std::move(path), flags, false}; }
        static Descriptor null(int fd);
    };

    enum class Group {
        same,    // ours
        own,     // a process group of its own, so that signalGroup() reaches what it starts
        session, // a session of its own: it outlives our terminal and our process group
    };

    struct Options {
        std::vector<std::string> argv; // argv[0] is the program: a path, or a name searched on PATH
        bool searchPath = false;       // with searchPath
        // "NAME=value" entries; nullopt: the environment the program was started with (the
        // snapshot), never the adjustments this process made to its own for itself.
        std::optional<std::vector<std::string>> environment;
        // Applied in order; descriptors not named are inherited (close-on-exec ones are not).
        std::vector<Descriptor> descriptors;
        bool closeOthers = false;    // every other descriptor from 3 up closed in the child
        bool defaultSignals = false; // empty signal mask and every signal at its default action
        Group group = Group::same;
    };

    Subprocess() = default;
    Subprocess(Subprocess&& other) noexcept;
    Subprocess& operator=(Subprocess&& other) noexcept;
    Subprocess(const Subprocess&) = delete;
    Subprocess& operator=(const Subprocess&) = delete;
    // A process still owned is killed (SIGKILL, its group too for Group::own) and reaped: nothing
    // outlives its owner unless detached.
    ~Subprocess();

    // Starts the program; check started() (error() is the errno value when it did not).
    static Subprocess start(const Options& options);
    // Starts, waits and reaps: the wait status, or nullopt when it could not start.
    static std::optional<int> run(const Options& options);

    bool started() const { return pid_ > 0; }
    int error() const { return error_; }
    pid_t pid() const { return pid_; }

    // Whether the process has ended, without reaping it.
    bool exited();
    // Waits until the process ends or `deadline` passes, without reaping; true when it ended.
    bool waitExit(std::chrono::steady_clock::time_point deadline);
    // Sends `sig` to the process (signalGroup: to its group, for Group::own and Group::session);
    // false once it has been reaped or was never started.
    bool signal(int sig);
    bool signalGroup(int sig);
    // Reaps the process, waiting for it to end; the wait status (the same again on later calls),
    // -1 when never started.
    int wait();
    // Sends SIGTERM and reaps.
    int stop();
    // Gives up ownership: a thread of its own reaps the process when it ends.
    void detach();

private:
    void release();

    pid_t pid_ = -1;
    int pidfd_ = -1; // -1 where the kernel has no pidfd_open
    int error_ = 0;
    bool reaped_ = false;
    bool ownGroup_ = false;
    int status_ = -1;
};
