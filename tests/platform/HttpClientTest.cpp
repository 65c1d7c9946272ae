#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <httplib.h>

#include "platform/HttpClient.h"
#include "platform/HttpHelper.h"
#include "support/Process.h"
#include "support/TempHome.h"

// The requests the program makes, through both clients: in this process (the command-line modes)
// and in a helper process of the real executable (the tray application). Both must behave alike.
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A loopback server with one route per behaviour; it records what each request carried.
class TestServer {
public:
    TestServer() {
        server_.Get("/echo", [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard lock(mutex_);
                for (const auto& [name, value] : req.headers)
                    if (name != "Host" && name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" &&
                        name != "LOCAL_PORT")
                        sent_.emplace(name, value);
            }
            res.set_content(std::string("a\0b\xff\n", 5), "application/octet-stream");
        });
        server_.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            res.status = std::stoi(req.matches[1]);
            if (res.status != 204)
                res.set_content("status body", "text/plain");
        });
        server_.Get("/to-http", [this](const httplib::Request&, httplib::Response& res) {
            res.status = 302;
            res.set_header("Location", base() + "/echo");
        });
        server_.Get("/large", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(HttpClient::kMaxBodyBytes + 1, 'x'), "text/plain");
        });
        server_.Get("/hang", [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock lock(mutex_);
            ++hanging_;
            changed_.notify_all();
            changed_.wait(lock, [this] { return released_; });
            res.set_content("late", "text/plain");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~TestServer() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
        while (!server_.is_running())
            std::this_thread::yield();
        server_.stop();
        thread_.join();
    }

    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::multimap<std::string, std::string> sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    // Waits until `count` requests wait in /hang.
    bool waitForHanging(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 60s, [&] { return hanging_ >= count; });
    }
    // Answers the requests waiting in /hang, and those still to come.
    void release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::multimap<std::string, std::string> sent_;
    int hanging_ = 0;
    bool released_ = false;
};

enum class Runs { inProcess, inHelper };

class HttpClientTest : public ::testing::TestWithParam<Runs> {
protected:
    std::shared_ptr<HttpClient> client() const {
        return GetParam() == Runs::inHelper ? HttpHelper::client(gaugeletBinary()) : makeDefaultHttpClient();
    }
    HttpRequest request(const std::string& path, std::chrono::milliseconds timeout = 10s) const {
        HttpRequest r;
        r.url = server.base() + path;
        r.timeout = timeout;
        return r;
    }

    TempHome home;
    TestServer server;
};

std::string fileText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
} // namespace

TEST_P(HttpClientTest, SendsExactlyTheCallersHeadersAndReturnsTheBodyAsBytes) {
    HttpRequest r = request("/echo");
    r.headers = {{"Authorization", "Bearer secret-token"}, {"Accept", "application/json"}, {"X-Client", "a b"}};
    const HttpResponse response = client()->get(r);
    ASSERT_TRUE(response.completed) << response.error;
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, std::string("a\0b\xff\n", 5));
    const std::multimap<std::string, std::string> expected{
        {"Authorization", "Bearer secret-token"}, {"Accept", "application/json"}, {"X-Client", "a b"}};
    EXPECT_EQ(server.sent(), expected);
}

TEST_P(HttpClientTest, AnswersAndFailuresAsTheyCame) {
    struct Case {
        std::string path;
        std::chrono::milliseconds timeout;
        bool completed;
        long status;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"/status/204", 10s, true, 204, ""},
        {"/status/404", 10s, true, 404, "status body"},
        {"/status/503", 10s, true, 503, "status body"},
        // a redirect is returned as it is, never followed
        {"/to-http", 10s, true, 302, ""},
        {"/large", 10s, false, 0, ""},
        {"/hang", 300ms, false, 0, ""},
    };
    for (const auto& c : cases) {
        const HttpResponse response = client()->get(request(c.path, c.timeout));
        EXPECT_EQ(response.completed, c.completed) << c.path << ": " << response.error;
        EXPECT_EQ(response.status, c.status) << c.path;
        EXPECT_EQ(response.body, c.body) << c.path;
        EXPECT_EQ(response.error.empty(), c.completed) << c.path << ": " << response.error;
    }
    HttpRequest closed;
    closed.url = "http://127.0.0.1:9/nothing-listens";
    const HttpResponse refused = client()->get(closed);
    EXPECT_FALSE(refused.completed);
    EXPECT_FALSE(refused.error.empty());
}

TEST_P(HttpClientTest, DownloadsIntoTheFileAndLeavesNoneOnFailure) {
    const fs::path file = home.path() / "download.bin";
    HttpResponse response = client()->download(request("/echo"), file);
    ASSERT_TRUE(response.completed) << response.error;
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(fileText(file), std::string("a\0b\xff\n", 5));

    for (const char* path : {"/status/404", "/to-http"}) {
        response = client()->download(request(path), file);
        EXPECT_FALSE(response.completed && response.status == 200) << path;
        EXPECT_FALSE(fs::exists(file)) << path;
    }
    response = client()->download(request("/hang", 300ms), file);
    EXPECT_FALSE(response.completed);
    EXPECT_FALSE(fs::exists(file));

    response = client()->download(request("/echo"), home.path() / "no-such-folder" / "file");
    EXPECT_FALSE(response.completed);
    EXPECT_FALSE(response.error.empty());
}

INSTANTIATE_TEST_SUITE_P(BothClients, HttpClientTest, ::testing::Values(Runs::inProcess, Runs::inHelper),
                         [](const auto& info) { return info.param == Runs::inHelper ? "InHelper" : "InProcess"; });

namespace {
// A stand-in for the executable: a shell script that misbehaves as a broken helper might.
fs::path script(const TempHome& home, const std::string& name, const std::string& body) {
    const fs::path path = home.write(name, "#!/bin/sh\n" + body + "\n");
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

// The children of every thread of this process.
std::vector<pid_t> children() { return childrenOf(::getpid()); }

bool gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}
} // namespace

TEST(HttpHelper, AHelperThatFailsIsATransportFailure) {
    TempHome home;
    TestServer server;
    const fs::path out = home.path() / "partial.bin";
    struct Case {
        std::string name;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"exits-silently", "cat >/dev/null; exit 0"},
        {"exits-with-error", "cat >/dev/null; exit 7"},
        {"crashes", "cat >/dev/null; printf 'x' > '" + out.string() + "'; kill -SEGV $$"},
        {"answers-nonsense", "cat >/dev/null; printf 'HTTP/1.1 200 OK\\r\\n\\r\\n{}'"},
        {"answers-half", "cat >/dev/null; printf 'gaugelet-http-answer 1\\n1completed 1\\n1'"},
    };
    for (const auto& c : cases) {
        auto client = HttpHelper::client(script(home, c.name, c.body));
        HttpRequest r;
        r.url = server.base() + "/echo";
        const HttpResponse got = client->get(r);
        EXPECT_FALSE(got.completed) << c.name;
        EXPECT_EQ(got.status, 0) << c.name;
        EXPECT_FALSE(got.error.empty()) << c.name;
        const HttpResponse downloaded = client->download(r, out);
        EXPECT_FALSE(downloaded.completed) << c.name;
        EXPECT_FALSE(fs::exists(out)) << c.name << ": a partial file stays behind";
    }
    HttpRequest r;
    r.url = server.base() + "/echo";
    const HttpResponse missing = HttpHelper::client(home.path() / "no-such-program")->get(r);
    EXPECT_FALSE(missing.completed);
    EXPECT_NE(missing.error.find("cannot start"), std::string::npos) << missing.error;
}

TEST(HttpHelper, AHelperPastItsDeadlineIsKilled) {
    TempHome home;
    const fs::path pidFile = home.path() / "helper.pid";
    // Reads the call, then never answers.
    auto client =
        HttpHelper::client(script(home, "hangs", "echo $$ > '" + pidFile.string() + "'; exec sleep 600"), 200ms);
    HttpRequest r;
    r.url = "http://127.0.0.1:9/";
    r.timeout = 100ms;
    const HttpResponse response = client->get(r);
    EXPECT_FALSE(response.completed);
    EXPECT_FALSE(response.error.empty());
    const pid_t pid = std::stoi(readFile(pidFile));
    EXPECT_TRUE(gone(pid)) << "the helper still runs";
}

TEST(HttpHelper, TheCallTravelsThroughThePipeNotTheArgumentsOrEnvironment) {
    TempHome home;
    const fs::path seen = home.path() / "seen";
    fs::create_directories(seen);
    const std::string dir = seen.string();
    auto client = HttpHelper::client(script(home, "records",
                                            "cat > '" + dir + "/call'; tr '\\0' '\\n' < /proc/$$/cmdline > '" + dir +
                                                "/cmdline'; tr '\\0' '\\n' < /proc/$$/environ > '" + dir +
                                                "/environ'; ls /proc/self/fd > '" + dir + "/fds'"));
    HttpRequest r;
    r.url = "https://example.invalid/usage?key=k-5e1f9c";
    r.headers = {{"Authorization", "Bearer t-5e1f9c"}};
    EXPECT_FALSE(client->get(r).completed);

    const std::string call = readFile(seen / "call");
    EXPECT_NE(call.find("Bearer t-5e1f9c"), std::string::npos) << call;
    EXPECT_NE(call.find("key=k-5e1f9c"), std::string::npos) << call;
    for (const char* file : {"cmdline", "environ"}) {
        const std::string text = readFile(seen / file);
        EXPECT_EQ(text.find("5e1f9c"), std::string::npos) << file << ": " << text;
    }
    EXPECT_NE(readFile(seen / "cmdline").find(HttpHelper::kSwitch), std::string::npos);
    // Standard input, output and error, and the folder ls itself reads: nothing of the parent's.
    EXPECT_EQ(readFile(seen / "fds"), "0\n1\n2\n3\n");
}

TEST(HttpHelper, TheHelperDiesWithTheProcessThatStartedIt) {
    TestServer server;
    const pid_t parent = ::fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        HttpRequest r;
        r.url = server.base() + "/hang";
        r.timeout = 600s;
        HttpHelper::client(gaugeletBinary())->get(r);
        ::_exit(0);
    }
    ASSERT_TRUE(server.waitForHanging(1));
    // The helper is the parent's one child while its request waits, started by a thread of the
    // client's.
    const std::vector<pid_t> helpers = childrenOf(parent);
    ASSERT_FALSE(helpers.empty());
    const pid_t helper = helpers.front();
    ::kill(parent, SIGKILL);
    ::waitpid(parent, nullptr, 0);
    // The helper has no deadline for 600 s; only the death signal can end it now.
    for (int i = 0; i < 1000 && !gone(helper); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(gone(helper)) << "the helper outlived its parent";
}

TEST(HttpHelper, TheRequestsOfABatchShareOneHelperThatEndsWithTheBatch) {
    TestServer server;
    auto client = HttpHelper::client(gaugeletBinary());
    HttpRequest hang, echo;
    hang.url = server.base() + "/hang";
    echo.url = server.base() + "/echo";
    echo.headers = {{"X-Second", "yes"}};

    // Outside a batch, requests at the same time each get a helper of their own.
    {
        std::vector<std::thread> alone;
        for (int i = 0; i < 2; ++i)
            alone.emplace_back([&] { client->get(echo); });
        for (auto& t : alone)
            t.join();
        ASSERT_TRUE(waitFor([] { return children().empty(); }));
    }

    auto batch = client->batch();
    ASSERT_TRUE(batch);
    HttpResponse first, second;
    std::thread a([&] { first = client->get(hang); });
    std::thread b([&] { second = client->get(hang); });
    ASSERT_TRUE(server.waitForHanging(2));
    const std::vector<pid_t> helpers = children();
    EXPECT_EQ(helpers.size(), 1u) << "both requests wait in one helper";
    server.release();
    a.join();
    b.join();
    for (const HttpResponse* r : {&first, &second}) {
        EXPECT_TRUE(r->completed) << r->error;
        EXPECT_EQ(r->body, "late");
    }
    // A later request of the batch goes to the same helper, which still runs.
    EXPECT_EQ(children(), helpers);
    const HttpResponse third = client->get(echo);
    EXPECT_EQ(third.status, 200) << third.error;
    EXPECT_EQ(server.sent().count("X-Second"), 3u);
    EXPECT_EQ(children(), helpers);

    batch.reset();
    EXPECT_TRUE(waitFor([] { return children().empty(); })) << "the helper outlived its batch";
}

TEST(HttpHelper, AHelperThatBreaksFailsEveryRequestOfItsBatch) {
    TempHome home;
    const fs::path pids = home.path() / "helpers";
    struct Case {
        std::string name;
        std::string body;
        std::chrono::milliseconds margin;
    };
    // Each reads the first byte of its calls (so it has them) and then misbehaves.
    const std::vector<Case> cases = {
        {"crashes", "head -c 1 >/dev/null; kill -SEGV $$", 3000ms},
        {"exits", "head -c 1 >/dev/null; exit 0", 3000ms},
        {"hangs", "echo $$ >> '" + pids.string() + "'; head -c 1 >/dev/null; exec sleep 600", 200ms},
    };
    for (const auto& c : cases) {
        auto client = HttpHelper::client(script(home, c.name, c.body), c.margin);
        HttpRequest r;
        r.url = "http://127.0.0.1:9/";
        r.timeout = 100ms;
        auto batch = client->batch();
        std::vector<HttpResponse> responses(3);
        std::vector<std::thread> threads;
        for (auto& response : responses)
            threads.emplace_back([&] { response = client->get(r); });
        for (auto& t : threads)
            t.join();
        for (const auto& response : responses) {
            EXPECT_FALSE(response.completed) << c.name;
            EXPECT_FALSE(response.error.empty()) << c.name;
        }
    }
    std::ifstream in(pids);
    pid_t pid = 0;
    int hung = 0;
    while (in >> pid) {
        ++hung;
        EXPECT_TRUE(gone(pid)) << "a helper past its deadline still runs";
    }
    EXPECT_GE(hung, 1);
}
