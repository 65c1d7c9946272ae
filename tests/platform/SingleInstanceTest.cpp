#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/SingleInstance.h"
#include "platform/linux/BusProbe.h"
#include "support/PrivateBus.h"
#include "support/TempHome.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
// Reads what a peer sends until it closes or `limit` bytes arrived.
std::string readAll(int fd, size_t limit = 64) {
    std::string out;
    char buffer[64];
    pollfd p{fd, POLLIN, 0};
    while (out.size() < limit && ::poll(&p, 1, 5000) > 0) {
        const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0)
            break;
        out.append(buffer, size_t(n));
    }
    return out;
}

// A connection as the running copy sees it, once a peer has connected.
int acceptWithin(const SingleInstance& instance, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (const int fd = instance.acceptPeer(); fd >= 0)
            return fd;
        pollfd p{instance.listenFd(), POLLIN, 0};
        ::poll(&p, 1, 50);
    }
    return -1;
}

TEST(SingleInstanceTest, ASecondClaimHandsOverItsOneRequestToTheFirst) {
    TempHome home;
    const fs::path dir = home.path() / "run";
    auto first = SingleInstance::claim(dir);
    ASSERT_NE(first, nullptr);
    ASSERT_GE(first->listenFd(), 0);
    // Private to the user: the folder and the socket.
    struct stat st{};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(SingleInstance::claim(dir), nullptr) << "the place is taken while the first copy runs";

    std::thread second([&] { EXPECT_TRUE(SingleInstance::handOver(dir, 3000ms)); });
    const int peer = acceptWithin(*first, 5000ms);
    ASSERT_GE(peer, 0);
    const std::string received = readAll(peer, SingleInstance::kRequest.size());
    EXPECT_EQ(SingleInstance::classify(received), SingleInstance::Reading::request);
    ::send(peer, SingleInstance::kAnswer.data(), SingleInstance::kAnswer.size(), MSG_NOSIGNAL);
    ::close(peer);
    second.join();

    // Gone with the first copy: the next start takes the place.
    first.reset();
    EXPECT_FALSE(fs::exists(dir / "gaugelet-instance.socket"));
    EXPECT_NE(SingleInstance::claim(dir), nullptr);
    // Nobody to hand over to.
    EXPECT_FALSE(SingleInstance::handOver(dir, 100ms));
}

TEST(SingleInstanceTest, ACopyKilledWithSigkillLeavesNothingThatBlocksTheNextStart) {
    TempHome home;
    const fs::path dir = home.path() / "run";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto held = SingleInstance::claim(dir);
        const char ok = held && held->listenFd() >= 0 ? 'y' : 'n';
        (void)::write(ready[1], &ok, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(ok, 'y');
    EXPECT_EQ(SingleInstance::claim(dir), nullptr);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The socket file is still there, nobody behind it.
    EXPECT_TRUE(fs::exists(dir / "gaugelet-instance.socket"));
    EXPECT_FALSE(SingleInstance::handOver(dir, 100ms));

    auto next = SingleInstance::claim(dir);
    ASSERT_NE(next, nullptr);
    ASSERT_GE(next->listenFd(), 0);
    std::thread second([&] { EXPECT_TRUE(SingleInstance::handOver(dir, 3000ms)); });
    const int peer = acceptWithin(*next, 5000ms);
    EXPECT_GE(peer, 0);
    if (peer >= 0) {
        EXPECT_EQ(readAll(peer, SingleInstance::kRequest.size()), SingleInstance::kRequest);
        ::close(peer);
    }
    second.join();
}

// A running copy that is stopped (SIGSTOP, a stalled interface) or broken: a later start gives up
// at its deadline whatever the socket does, and never hangs.
TEST(SingleInstanceTest, AHandOverEndsByItsDeadlineWhateverTheOtherSideDoes) {
    enum class Listener { neverAccepts, acceptsAndNeverAnswers, noSocket };
    struct Case {
        const char* name;
        Listener listener;
        bool sent;
    };
    const Case cases[] = {
        {"a listener that never accepts, its backlog full", Listener::neverAccepts, false},
        {"a listener that accepts and never answers", Listener::acceptsAndNeverAnswers, true},
        {"no socket at all", Listener::noSocket, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        const fs::path dir = home.path() / "run";
        fs::create_directories(dir);
        const fs::path path = dir / "gaugelet-instance.socket";
        int listener = -1;
        std::vector<int> queued;
        std::thread acceptor;
        if (c.listener != Listener::noSocket) {
            listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
            ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
            ASSERT_EQ(::listen(listener, 0), 0);
            if (c.listener == Listener::neverAccepts) {
                // Earlier starts fill the backlog of the copy that does not run.
                for (int i = 0; i < 16; ++i) {
                    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
                    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
                        ::close(fd);
                        break;
                    }
                    queued.push_back(fd);
                }
                ASSERT_FALSE(queued.empty());
            } else {
                acceptor = std::thread([&] {
                    pollfd p{listener, POLLIN, 0};
                    if (::poll(&p, 1, 5000) > 0)
                        queued.push_back(::accept(listener, nullptr, nullptr));
                });
            }
        }
        // Detached: if the hand-over hung, the test must still end and say so.
        auto done = std::make_shared<std::promise<bool>>();
        std::future<bool> result = done->get_future();
        std::thread([dir, done] { done->set_value(SingleInstance::handOver(dir, 400ms)); }).detach();
        ASSERT_EQ(result.wait_for(10s), std::future_status::ready) << "the hand-over did not give up";
        EXPECT_EQ(result.get(), c.sent);
        if (acceptor.joinable())
            acceptor.join();
        for (int fd : queued)
            ::close(fd);
        if (listener >= 0)
            ::close(listener);
    }
}

TEST(SingleInstanceTest, AnotherUsersConnectionIsNeverTakenAsARequest) {
    // Only root can act as a second user; the whole test run is made as root.
    ASSERT_EQ(::geteuid(), 0u) << "needs root to act as a second user";
    TempHome home;
    const fs::path dir = home.path() / "run";
    auto first = SingleInstance::claim(dir);
    ASSERT_NE(first, nullptr);
    // Even with the folder and socket opened up, the peer's user is checked.
    ::chmod(home.path().c_str(), 0755);
    ::chmod(dir.c_str(), 0777);
    ::chmod((dir / "gaugelet-instance.socket").c_str(), 0777);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        ::_exit(SingleInstance::handOver(dir, 1000ms) ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    // Neither side talks to another user: the later copy does not send to this one either.
    EXPECT_EQ(WEXITSTATUS(status), 1);
    // The connection, if it was made, is closed here and never reaches the caller.
    EXPECT_EQ(first->acceptPeer(), -1);
}

TEST(SingleInstanceTest, OnlyTheExactRequestWordCounts) {
    using R = SingleInstance::Reading;
    const std::pair<const char*, R> cases[] = {
        {"", R::incomplete},     {"sh", R::incomplete},  {"show\n", R::request}, {"show", R::incomplete},
        {"show\nx", R::invalid}, {"SHOW\n", R::invalid}, {"quit\n", R::invalid}, {"s\n", R::invalid},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(SingleInstance::classify(text), expected) << text;
}

TEST(BusProbeTest, ADaemonAnswersAndASilentSocketDoesNot) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty());
    EXPECT_TRUE(BusProbe::answers(bus.address(), 2000ms));

    // A socket that accepts and never says anything.
    TempHome home;
    const fs::path path = home.path() / "silent";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    EXPECT_FALSE(BusProbe::answers("unix:path=" + path.string(), 300ms));
    ::close(listener);

    for (const char* unusable : {"", "tcp:host=127.0.0.1,port=9", "unix:path=", "disabled:"})
        EXPECT_FALSE(BusProbe::answers(unusable, 100ms)) << unusable;
    EXPECT_FALSE(BusProbe::answers("unix:path=" + (home.path() / "none").string(), 100ms));
}
// Every address form a session bus may be given: what a real daemon listening on it prints is
// probed (a session bus on TCP, an escaped path, a list of several), and a form that cannot be
// probed is let through to the real connection rather than taken for a silent bus.
TEST(BusProbeTest, EveryAddressFormOfARealDaemonIsProbedOrLetThrough) {
    const std::vector<std::pair<const char*, std::vector<std::string>>> served = {
        {"unix:dir=", {"unix:dir=%DIR%"}},
        {"unix:tmpdir= (an abstract socket)", {"unix:tmpdir=%DIR%"}},
        {"a path with characters escaped", {"unix:path=%DIR%/bus%20with%2Cspaces%3B"}},
        {"tcp: on 127.0.0.1", {"tcp:host=127.0.0.1,port=0"}},
        {"nonce-tcp:", {"nonce-tcp:host=127.0.0.1,port=0"}},
        {"several addresses", {"unix:dir=%DIR%", "tcp:host=127.0.0.1,port=0"}},
    };
    for (const auto& [name, listen] : served) {
        SCOPED_TRACE(name);
        PrivateBus bus(listen);
        ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
        EXPECT_TRUE(BusProbe::answers(bus.address(), 2000ms)) << bus.address();
        // The first entry gone, the next one is tried, as a client tries them.
        EXPECT_TRUE(BusProbe::answers("unix:path=/nonexistent/bus;" + bus.address(), 2000ms)) << bus.address();
    }

    // A bus named by "localhost". The daemon listens on the loopback address: it looks the name up
    // only among configured addresses, and a machine (or namespace) with no network but its
    // loopback has none; the probe takes the name for the loopback without a lookup.
    {
        PrivateBus bus({"tcp:host=127.0.0.1,port=0"});
        ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
        std::string named = bus.address();
        const std::string numeric = "host=127.0.0.1";
        ASSERT_NE(named.find(numeric), std::string::npos) << named;
        named.replace(named.find(numeric), numeric.size(), "host=localhost");
        EXPECT_TRUE(BusProbe::answers(named, 2000ms)) << named;
    }

    // A TCP port that accepts and never answers is as silent as such a socket.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string silentPort = std::to_string(ntohs(address.sin_port));
    EXPECT_FALSE(BusProbe::answers("tcp:host=127.0.0.1,port=" + silentPort, 300ms));
    EXPECT_FALSE(BusProbe::answers("tcp:host=127.0.0.1,port=" + silentPort + ";disabled:", 300ms));
    ::close(listener);

    // Forms no probe can try without a lookup or a program of its own: the connection decides.
    for (const char* unprobed : {"tcp:host=bus.invalid,port=1", "unixexec:path=/bin/true", "unix:tmpdir=/tmp",
                                 "systemd:", "nonce-tcp:host=127.0.0.1,port=1,noncefile=/nonexistent"})
        EXPECT_TRUE(BusProbe::answers(unprobed, 100ms)) << unprobed;
    for (const char* broken : {"unix:path=%zz", "unix", "unix:path"})
        EXPECT_FALSE(BusProbe::answers(broken, 100ms)) << broken;
}
} // namespace
