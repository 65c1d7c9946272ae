#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

#include <atomic>
#include <ctime>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/SingleInstance.h"
#include "support/TempHome.h"
#include "ui/tray/InstanceListener.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
double processSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Connections that never say a word, as many as the backlog takes.
std::vector<int> silentPeers(const fs::path& socket, int count) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", socket.c_str());
    std::vector<int> peers;
    for (int i = 0; i < count; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            ::close(fd);
            break;
        }
        peers.push_back(fd);
    }
    return peers;
}

// Out of descriptors, the listening socket stays readable while nothing can be accepted: the
// running copy must wait rather than spin, and take requests again once descriptors are free.
TEST(InstanceListenerTest, OutOfDescriptorsItWaitsInsteadOfSpinningAndServesAgainAfterwards) {
    int argc = 1;
    char name[] = "instance_listener_tests";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    TempHome home;
    const fs::path dir = home.path() / "run";
    auto claim = SingleInstance::claim(dir);
    ASSERT_NE(claim, nullptr);
    ASSERT_GE(claim->listenFd(), 0);
    InstanceListener listener(std::move(claim));
    std::atomic<int> shown = 0;
    QObject::connect(&listener, &InstanceListener::showRequested, [&] { ++shown; });
    const auto handOverWhileServing = [&](int expectedShown) {
        std::atomic<bool> handedOver = false;
        std::thread later([&] { handedOver = SingleInstance::handOver(dir, 5000ms); });
        EXPECT_TRUE(QTest::qWaitFor([&] { return shown == expectedShown; }, 8000)) << "no request taken";
        later.join();
        EXPECT_TRUE(handedOver);
    };
    // Once while descriptors are plenty. This also lets the sanitizers' type checks of the code
    // below run while they can: they need descriptors of their own to look at memory.
    handOverWhileServing(1);

    const std::vector<int> silent = silentPeers(dir / "gaugelet-instance.socket", 80);
    ASSERT_GE(silent.size(), 4u);
    // Room for one more descriptor only.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    rlimit tight = saved;
    tight.rlim_cur = rlim_t(lowestFree + 1);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);

    const double cpuBefore = processSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    QTest::qWait(1500);
    const double cpu = processSeconds() - cpuBefore;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    // A busy loop takes the whole of a core; waiting takes next to nothing.
    EXPECT_LT(cpu, wall / 2) << "the listener spun on a socket it could not accept from";

    for (int fd : silent)
        ::close(fd);
    handOverWhileServing(2);
}
} // namespace
