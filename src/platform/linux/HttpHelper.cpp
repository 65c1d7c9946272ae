#include "platform/HttpHelper.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/Environment.h"
#include "core/FileDigest.h"
#include "core/Posix.h"
#include "core/Subprocess.h"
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

int millisecondsUntil(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// One request on its way: filled in by the session that carries it, read by the thread that asked.
struct Pending {
    HttpWire::Call call;
    std::optional<HttpWire::Answer> answer;
    std::string error;    // why there is no answer
    bool started = false; // a helper was running when the call was handed to it
    bool done = false;
};

// One helper process and the thread that started it, talks to it and reaps it. The thread lives
// exactly as long as the helper, so the helper's death signal (bound to the thread that started it)
// fires only when the whole program dies.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(fs::path executable, std::chrono::milliseconds margin, bool held)
        : executable_(std::move(executable)), margin_(margin), held_(held),
          wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

    // Queues a call; false when this session takes no more.
    bool submit(Pending& pending) {
        {
            std::lock_guard lock(mutex_);
            if (!accepting_)
                return false;
            queued_.push_back(&pending);
        }
        wake();
        return true;
    }

    // Starts the thread; every call queued so far fails when it cannot.
    void launch() {
        try {
            std::thread([self = shared_from_this()] { self->run(); }).detach();
        } catch (const std::system_error& e) {
            finish(std::string("cannot start the request helper: ") + e.what());
        }
    }

    // The batch is over: the helper's input ends once every queued call is written.
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        wake();
    }

    void wait(Pending& pending) {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return pending.done; });
    }

private:
    void wake() {
        const uint64_t one = 1;
        if (wake_.get() >= 0)
            (void)!::write(wake_.get(), &one, sizeof one);
    }

    // Fails every call without an answer and takes no more.
    void finish(const std::string& error) {
        std::lock_guard lock(mutex_);
        accepting_ = false;
        for (auto& [id, p] : waiting_)
            queued_.push_back(p);
        for (Pending* p : queued_) {
            p->error = error;
            p->done = true;
        }
        queued_.clear();
        waiting_.clear();
        deadlines_.clear();
        done_.notify_all();
    }

    // Hands an answer to the call it names; false when no call waits for it.
    bool deliver(HttpWire::Answer answer) {
        std::lock_guard lock(mutex_);
        const auto found = waiting_.find(answer.id);
        if (found == waiting_.end())
            return false;
        Pending* p = found->second;
        waiting_.erase(found);
        deadlines_.erase(answer.id);
        p->answer = std::move(answer);
        p->done = true;
        done_.notify_all();
        return true;
    }

    void run() {
        // Writing to a helper that already died must fail with EPIPE, not end the program; the
        // signal is this thread's own and goes with it.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

        int toChild[2], fromChild[2];
        if (wake_.get() < 0 || ::pipe2(toChild, O_CLOEXEC) != 0) {
            finish(std::string("cannot start the request helper: ") + std::strerror(errno));
            return;
        }
        Fd childIn(toChild[0]), callOut(toChild[1]);
        if (::pipe2(fromChild, O_CLOEXEC) != 0) {
            finish(std::string("cannot start the request helper: ") + std::strerror(errno));
            return;
        }
        Fd answerIn(fromChild[0]), childOut(fromChild[1]);

        Subprocess::Options options;
        options.argv = {executable_.string(), HttpHelper::kSwitch};
        options.descriptors = {Subprocess::Descriptor::copy(0, childIn.get()),
                               Subprocess::Descriptor::copy(1, childOut.get())};
        options.closeOthers = true; // nothing else of ours leaks in
        options.defaultSignals = true;
        Subprocess helper = Subprocess::start(options);
        childIn.reset();
        childOut.reset();
        if (!helper.started()) {
            finish(std::string("cannot start the request helper: ") + std::strerror(helper.error()));
            return;
        }
        ::fcntl(callOut.get(), F_SETFL, O_NONBLOCK);
        ::fcntl(answerIn.get(), F_SETFL, O_NONBLOCK);

        std::string outgoing, incoming;
        size_t written = 0;
        uint64_t lastId = 0;
        bool killed = false, tooLarge = false, nonsense = false;
        for (;;) {
            bool inputOver = false;
            std::optional<Clock::time_point> deadline;
            {
                std::lock_guard lock(mutex_);
                for (Pending* p : queued_) {
                    p->call.id = ++lastId;
                    p->call.parent = ::getpid();
                    p->started = true;
                    outgoing += HttpWire::encode(p->call);
                    waiting_.emplace(p->call.id, p);
                    deadlines_.emplace(p->call.id, Clock::now() + p->call.request.timeout + margin_);
                }
                queued_.clear();
                if (!held_ || callOut.get() < 0) {
                    accepting_ = false; // no call can join a helper whose input ends
                    inputOver = true;
                }
                for (const auto& [id, at] : deadlines_)
                    deadline = deadline ? std::min(*deadline, at) : at;
            }
            if (inputOver && written == outgoing.size())
                callOut.reset();
            if (deadline && Clock::now() >= *deadline) {
                killed = true;
                break;
            }
            pollfd fds[3];
            nfds_t count = 0;
            fds[count++] = {answerIn.get(), POLLIN, 0};
            fds[count++] = {wake_.get(), POLLIN, 0};
            if (callOut.get() >= 0 && written < outgoing.size())
                fds[count++] = {callOut.get(), POLLOUT, 0};
            const int ready = ::poll(fds, count, deadline ? millisecondsUntil(*deadline) : -1);
            if (ready < 0 && errno != EINTR) {
                killed = true;
                break;
            }
            if (ready <= 0)
                continue;
            if (fds[1].revents != 0) {
                uint64_t ignored;
                (void)!::read(wake_.get(), &ignored, sizeof ignored);
            }
            if (count == 3 && fds[2].revents != 0) {
                const ssize_t n = ::write(callOut.get(), outgoing.data() + written, outgoing.size() - written);
                if (n > 0)
                    written += static_cast<size_t>(n);
                if (n < 0 && errno != EAGAIN && errno != EINTR) {
                    // The helper stopped reading: what it has not read gets no answer.
                    written = outgoing.size();
                    callOut.reset();
                }
            }
            if (fds[0].revents != 0) {
                char buffer[1 << 16];
                const ssize_t n = ::read(answerIn.get(), buffer, sizeof buffer);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                    break;
                if (n > 0)
                    incoming.append(buffer, static_cast<size_t>(n));
                for (;;) {
                    const auto length = HttpWire::frontLength(incoming);
                    if (length && *length == 0)
                        break;
                    auto answer =
                        length ? HttpWire::decodeAnswer(std::string_view(incoming).substr(0, *length)) : std::nullopt;
                    if (!answer || !deliver(std::move(*answer))) {
                        nonsense = true;
                        break;
                    }
                    incoming.erase(0, *length);
                }
                if (nonsense)
                    break;
                if (incoming.size() > kMaxAnswerBytes) {
                    tooLarge = true;
                    break;
                }
            }
        }
        {
            std::lock_guard lock(mutex_);
            accepting_ = false;
        }
        callOut.reset();
        answerIn.reset();
        // The helper closed its answers; it may still take a moment to exit, but not long.
        if (!killed && !tooLarge && !nonsense && !helper.waitExit(Clock::now() + margin_))
            killed = true;
        if (killed || tooLarge || nonsense)
            helper.signal(SIGKILL);
        const int status = helper.wait();

        if (tooLarge)
            finish("response too large");
        else if (killed)
            finish("the request helper did not finish in time and was stopped");
        else if (nonsense)
            finish("the request helper gave no readable answer");
        else if (WIFSIGNALED(status))
            finish("the request helper ended with signal " + std::to_string(WTERMSIG(status)));
        else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            finish("the request helper failed with status " + std::to_string(WEXITSTATUS(status)));
        else
            finish("the request helper gave no readable answer");
    }

    const fs::path executable_;
    const std::chrono::milliseconds margin_;
    std::mutex mutex_;
    std::condition_variable done_;
    bool held_;
    bool accepting_ = true;
    std::vector<Pending*> queued_;                    // not yet written to the helper
    std::map<uint64_t, Pending*> waiting_;            // written, by id, not yet answered
    std::map<uint64_t, Clock::time_point> deadlines_; // of the calls in waiting_
    Fd wake_;                                         // tells the thread that something changed
};

// What the client and its batch holds share: a hold may outlive the client.
struct Batches {
    fs::path executable;
    std::chrono::milliseconds margin;
    std::mutex mutex;
    int holds = 0;
    std::shared_ptr<Session> current; // the helper of the running batch, once a request came
};

class BatchHold {
public:
    explicit BatchHold(std::shared_ptr<Batches> batches) : batches_(std::move(batches)) {
        std::lock_guard lock(batches_->mutex);
        ++batches_->holds;
    }
    ~BatchHold() {
        std::shared_ptr<Session> ending;
        {
            std::lock_guard lock(batches_->mutex);
            if (--batches_->holds == 0)
                ending = std::move(batches_->current);
        }
        if (ending)
            ending->release();
    }
    BatchHold(const BatchHold&) = delete;
    BatchHold& operator=(const BatchHold&) = delete;

private:
    std::shared_ptr<Batches> batches_;
};

class HelperHttpClient final : public HttpClient {
public:
    HelperHttpClient(fs::path executable, std::chrono::milliseconds margin) : batches_(std::make_shared<Batches>()) {
        batches_->executable = std::move(executable);
        batches_->margin = margin;
    }

    HttpResponse get(const HttpRequest& request) override {
        Pending pending;
        pending.call.request = request;
        run(pending);
        if (!pending.answer)
            return failure(pending.error);
        return pending.answer->response;
    }

    HttpResponse download(const HttpRequest& request, const fs::path& destination) override {
        Pending pending;
        pending.call.operation = HttpWire::Operation::download;
        pending.call.request = request;
        std::error_code ec;
        pending.call.destination = fs::absolute(destination, ec);
        if (ec)
            return failure("cannot create file");
        run(pending);
        const fs::path& file = pending.call.destination;
        if (!pending.answer) {
            // A helper that died part-way may have left a partial file.
            if (pending.started && fs::is_regular_file(fs::symlink_status(file, ec)))
                fs::remove(file, ec);
            return failure(pending.error);
        }
        HttpResponse response = pending.answer->response;
        if (response.completed && response.status >= 200 && response.status < 300) {
            const auto size = fs::file_size(file, ec);
            if (ec || size != pending.answer->size) {
                fs::remove(file, ec);
                return failure("the downloaded file is not what the request helper wrote");
            }
        }
        response.sha256 = pending.answer->sha256;
        return response;
    }

    std::shared_ptr<void> batch() override { return std::make_shared<BatchHold>(batches_); }

private:
    static HttpResponse failure(std::string why) {
        HttpResponse r;
        r.error = std::move(why);
        return r;
    }

    // Hands the call to the batch's helper, or to one of its own outside a batch, and waits.
    void run(Pending& pending) const {
        std::shared_ptr<Session> session;
        bool fresh = false;
        {
            std::lock_guard lock(batches_->mutex);
            const bool batched = batches_->holds > 0;
            if (batched && batches_->current && batches_->current->submit(pending)) {
                session = batches_->current;
            } else {
                session = std::make_shared<Session>(batches_->executable, batches_->margin, batched);
                session->submit(pending);
                fresh = true;
                if (batched)
                    batches_->current = session;
            }
        }
        if (fresh)
            session->launch();
        session->wait(pending);
    }

    std::shared_ptr<Batches> batches_;
};
} // namespace

std::shared_ptr<HttpClient> HttpHelper::client(fs::path executable, std::chrono::milliseconds margin) {
    return std::make_shared<HelperHttpClient>(std::move(executable), margin);
}

int HttpHelper::serve(int in, int out, HttpClient& performer) {
    // Armed first: from here the helper cannot outlive the thread that started it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::mutex writing;
    bool unanswered = false;
    auto answer = [&](HttpWire::Call call) {
        HttpWire::Answer answer;
        answer.id = call.id;
        if (call.operation == HttpWire::Operation::get) {
            answer.response = performer.get(call.request);
        } else {
            answer.response = performer.download(call.request, call.destination);
            std::error_code ec;
            if (answer.response.completed && fs::is_regular_file(call.destination, ec)) {
                answer.size = fs::file_size(call.destination, ec);
                answer.sha256 = FileDigest::sha256Hex(call.destination).value_or("");
            }
        }
        std::lock_guard lock(writing);
        if (!Posix::writeAll(out, HttpWire::encode(answer)))
            unanswered = true;
    };

    std::vector<std::thread> calls;
    int status = 0;
    std::string bytes;
    char buffer[1 << 14];
    while (status == 0) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A call cut short at the end of the input is not one.
            if (n < 0 || !bytes.empty())
                status = 2;
            break;
        }
        bytes.append(buffer, static_cast<size_t>(n));
        for (;;) {
            const auto length = HttpWire::frontLength(bytes);
            if (length && *length == 0)
                break;
            auto call = length ? HttpWire::decodeCall(std::string_view(bytes).substr(0, *length)) : std::nullopt;
            if (!call) {
                status = 2;
                break;
            }
            bytes.erase(0, *length);
            // The parent may have gone before the death signal was armed; nobody would read the answer.
            if (::getppid() != call->parent) {
                status = 3;
                break;
            }
            try {
                calls.emplace_back(answer, std::move(*call));
            } catch (const std::system_error&) {
                status = 5;
                break;
            }
        }
        if (bytes.size() > kMaxCallBytes)
            status = 2;
    }
    for (auto& call : calls)
        call.join();
    if (status == 0 && unanswered)
        status = 4;
    return status;
}
