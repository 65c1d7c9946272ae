#include "platform/HttpHelper.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "core/Environment.h"
#include "core/FileDigest.h"
#include "core/Posix.h"
#include "platform/HttpWire.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {
// A call is a URL, a few headers and a path; anything longer is not one of ours.
constexpr size_t kMaxCallBytes = 1 << 20;
// The largest body and room for the other fields.
constexpr size_t kMaxAnswerBytes = HttpClient::kMaxBodyBytes + (1 << 16);

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// Writing to a helper that already died must fail with EPIPE, not end the program: the calling
// thread blocks SIGPIPE while it talks to the helper and takes back a signal it raised.
class SigpipeBlocked {
public:
    SigpipeBlocked() {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe, &old_);
    }
    ~SigpipeBlocked() {
        sigset_t pending;
        sigpending(&pending);
        if (!wasPending_ && sigismember(&pending, SIGPIPE) == 1) {
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            const timespec now{0, 0};
            while (sigtimedwait(&pipe, nullptr, &now) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    SigpipeBlocked(const SigpipeBlocked&) = delete;
    SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;

private:
    sigset_t old_{};
    bool wasPending_ = false;
};

int millisecondsUntil(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

struct Outcome {
    std::optional<HttpWire::Answer> answer;
    std::string error; // why there is no answer
    bool started = false;
};

class HelperHttpClient final : public HttpClient {
public:
    HelperHttpClient(fs::path executable, std::chrono::milliseconds margin)
        : executable_(std::move(executable)), margin_(margin) {}

    HttpResponse get(const HttpRequest& request) override {
        HttpWire::Call call;
        call.request = request;
        Outcome outcome = run(call);
        if (!outcome.answer)
            return failure(outcome.error);
        return outcome.answer->response;
    }

    HttpResponse download(const HttpRequest& request, const fs::path& destination) override {
        HttpWire::Call call;
        call.operation = HttpWire::Operation::download;
        call.request = request;
        std::error_code ec;
        call.destination = fs::absolute(destination, ec);
        if (ec)
            return failure("cannot create file");
        Outcome outcome = run(call);
        if (!outcome.answer) {
            // A helper that died part-way may have left a partial file.
            if (outcome.started && fs::is_regular_file(fs::symlink_status(call.destination, ec)))
                fs::remove(call.destination, ec);
            return failure(outcome.error);
        }
        HttpResponse response = outcome.answer->response;
        if (response.completed && response.status >= 200 && response.status < 300) {
            const auto size = fs::file_size(call.destination, ec);
            if (ec || size != outcome.answer->size) {
                fs::remove(call.destination, ec);
                return failure("the downloaded file is not what the request helper wrote");
            }
        }
        return response;
    }

private:
    static HttpResponse failure(std::string why) {
        HttpResponse r;
        r.error = std::move(why);
        return r;
    }

    Outcome run(HttpWire::Call call) const {
        Outcome outcome;
        call.parent = ::getpid();
        const std::string message = HttpWire::encode(call);

        int toChild[2], fromChild[2];
        if (::pipe2(toChild, O_CLOEXEC) != 0) {
            outcome.error = std::string("cannot start the request helper: ") + std::strerror(errno);
            return outcome;
        }
        Fd childIn(toChild[0]), callOut(toChild[1]);
        if (::pipe2(fromChild, O_CLOEXEC) != 0) {
            outcome.error = std::string("cannot start the request helper: ") + std::strerror(errno);
            return outcome;
        }
        Fd answerIn(fromChild[0]), childOut(fromChild[1]);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, childIn.get(), 0);
        posix_spawn_file_actions_adddup2(&actions, childOut.get(), 1);
        posix_spawn_file_actions_addclosefrom_np(&actions, 3); // nothing else of ours leaks in
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none, defaults;
        sigemptyset(&none);
        sigfillset(&defaults);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

        // The environment as the program started with it: proxies and certificate settings.
        const std::vector<std::string> environment = Environment::all();
        std::vector<char*> envp;
        for (const auto& entry : environment)
            envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
        std::string program = executable_.string(), helperSwitch = HttpHelper::kSwitch;
        char* argv[] = {program.data(), helperSwitch.data(), nullptr};

        pid_t pid = -1;
        const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        childIn.reset();
        childOut.reset();
        if (spawned != 0) {
            outcome.error = std::string("cannot start the request helper: ") + std::strerror(spawned);
            return outcome;
        }
        outcome.started = true;
        // Through syscall(): the C library of Debian 12 declares pidfd_open without C linkage.
        Fd process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

        const Clock::time_point deadline = Clock::now() + call.request.timeout + margin_;
        std::string answer;
        bool killed = false, tooLarge = false;
        {
            SigpipeBlocked sigpipe;
            ::fcntl(callOut.get(), F_SETFL, O_NONBLOCK);
            ::fcntl(answerIn.get(), F_SETFL, O_NONBLOCK);
            size_t written = 0;
            bool ended = false;
            while (!ended) {
                const int wait = millisecondsUntil(deadline);
                if (wait == 0) {
                    killed = true;
                    break;
                }
                pollfd fds[2];
                nfds_t count = 0;
                fds[count++] = {answerIn.get(), POLLIN, 0};
                if (callOut.get() >= 0)
                    fds[count++] = {callOut.get(), POLLOUT, 0};
                const int ready = ::poll(fds, count, wait);
                if (ready < 0 && errno != EINTR) {
                    killed = true;
                    break;
                }
                if (ready <= 0)
                    continue;
                if (count == 2 && fds[1].revents != 0) {
                    const ssize_t n = ::write(callOut.get(), message.data() + written, message.size() - written);
                    if (n > 0)
                        written += static_cast<size_t>(n);
                    // All sent, or the helper stopped reading: either way the call is over.
                    if (written == message.size() || (n < 0 && errno != EAGAIN && errno != EINTR))
                        callOut.reset();
                }
                if (fds[0].revents != 0) {
                    char buffer[1 << 16];
                    const ssize_t n = ::read(answerIn.get(), buffer, sizeof buffer);
                    if (n > 0) {
                        answer.append(buffer, static_cast<size_t>(n));
                        if (answer.size() > kMaxAnswerBytes) {
                            tooLarge = true;
                            break;
                        }
                    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                        ended = true;
                    }
                }
            }
            callOut.reset();
            answerIn.reset();
        }
        // The helper closed its answer; it may still take a moment to exit, but not past the deadline.
        if (!killed && !tooLarge && process.get() >= 0) {
            pollfd exited{process.get(), POLLIN, 0};
            int ready;
            while ((ready = ::poll(&exited, 1, millisecondsUntil(deadline))) < 0 && errno == EINTR) {
            }
            if (ready == 0)
                killed = true;
        }
        if (killed || tooLarge)
            ::kill(pid, SIGKILL);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }

        if (tooLarge)
            outcome.error = "response too large";
        else if (killed)
            outcome.error = "the request helper did not finish in time and was stopped";
        else if (WIFSIGNALED(status))
            outcome.error = "the request helper ended with signal " + std::to_string(WTERMSIG(status));
        else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            outcome.error = "the request helper failed with status " + std::to_string(WEXITSTATUS(status));
        else if (!(outcome.answer = HttpWire::decodeAnswer(answer)))
            outcome.error = "the request helper gave no readable answer";
        return outcome;
    }

    fs::path executable_;
    std::chrono::milliseconds margin_;
};
} // namespace

std::shared_ptr<HttpClient> HttpHelper::client(fs::path executable, std::chrono::milliseconds margin) {
    return std::make_shared<HelperHttpClient>(std::move(executable), margin);
}

int HttpHelper::serve(int in, int out, HttpClient& performer) {
    // Armed first: from here the helper cannot outlive the thread that started it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::string bytes;
    char buffer[1 << 14];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return 2;
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<size_t>(n));
        if (bytes.size() > kMaxCallBytes)
            return 2;
    }
    const auto call = HttpWire::decodeCall(bytes);
    if (!call)
        return 2;
    // The parent may have gone before the death signal was armed; nobody would read the answer.
    if (::getppid() != call->parent)
        return 3;

    HttpWire::Answer answer;
    if (call->operation == HttpWire::Operation::get) {
        answer.response = performer.get(call->request);
    } else {
        answer.response = performer.download(call->request, call->destination);
        std::error_code ec;
        if (answer.response.completed && fs::is_regular_file(call->destination, ec)) {
            answer.size = fs::file_size(call->destination, ec);
            answer.sha256 = FileDigest::sha256Hex(call->destination).value_or("");
        }
    }
    return Posix::writeAll(out, HttpWire::encode(answer)) ? 0 : 4;
}
