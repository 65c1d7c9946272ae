#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "platform/linux/SwayIpc.h"
#include "support/TempHome.h"

namespace fs = std::filesystem;

namespace {
// A socket in sway's place that answers one request with a header claiming `length` bytes, then
// `body`. Real sway never answers like this: what is tested is what the program does when a socket
// named by $SWAYSOCK does.
class StandInSway {
public:
    StandInSway(const fs::path& path, uint32_t length, std::string body) : path_(path) {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(listener_, 1) != 0)
            return;
        thread_ = std::thread([this, length, body = std::move(body)] {
            const int peer = ::accept(listener_, nullptr, nullptr);
            if (peer < 0)
                return;
            char head[14];
            if (::recv(peer, head, sizeof(head), MSG_WAITALL) == ssize_t(sizeof(head))) {
                uint32_t request[2];
                std::memcpy(request, head + 6, sizeof(request));
                std::string payload(request[0], '\0');
                if (request[0] == 0 || ::recv(peer, payload.data(), payload.size(), MSG_WAITALL) > 0) {
                    std::string answer = "i3-ipc";
                    const uint32_t header[2] = {length, request[1]};
                    answer.append(reinterpret_cast<const char*>(header), sizeof(header));
                    answer += body;
                    // The client may hang up once it has seen enough.
                    for (size_t sent = 0; sent < answer.size();) {
                        const ssize_t n = ::send(peer, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
                        if (n <= 0)
                            break;
                        sent += size_t(n);
                    }
                }
            }
            ::close(peer);
        });
    }
    ~StandInSway() {
        ::shutdown(listener_, SHUT_RDWR);
        if (thread_.joinable())
            thread_.join();
        ::close(listener_);
    }

private:
    fs::path path_;
    int listener_ = -1;
    std::thread thread_;
};

std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string flatArray(size_t bytes) {
    std::string s = "[0";
    while (s.size() + 3 < bytes)
        s += ",0";
    return s + "]";
}

TEST(SwayIpcTest, OnlyAnswersOfTheSizeAndShapeSwaySendsAreParsed) {
    const std::string workspaces =
        R"([{"num":1,"name":"1","focused":true,"rect":{"x":0,"y":30,"width":1280,"height":690}}])";
    struct Case {
        const char* name;
        std::string body;
        bool parsed;
    };
    const Case cases[] = {
        {"a workspace list as sway sends it", workspaces, true},
        {"a tree nested as deep as a real one", nested(40), true},
        {"nesting far deeper than any tree", nested(100000), false},
        {"a flat answer far larger than any tree", flatArray(8u << 20), false},
        {"a string full of brackets is not nesting", "[\"" + std::string(1000, '[') + "\"]", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        const fs::path socket = home.path() / "sway.sock";
        StandInSway sway(socket, uint32_t(c.body.size()), c.body);
        const auto answer =
            SwayIpc::request(socket.string(), SwayIpc::Type::getWorkspaces, {}, std::chrono::milliseconds(3000));
        EXPECT_EQ(answer.has_value(), c.parsed);
    }

    // A header that claims more than sway ever sends is refused before anything is read.
    TempHome home;
    const fs::path socket = home.path() / "sway.sock";
    StandInSway sway(socket, 16u << 20, workspaces);
    EXPECT_FALSE(SwayIpc::request(socket.string(), SwayIpc::Type::getWorkspaces, {}, std::chrono::milliseconds(3000)));

    StandInSway real(home.path() / "real.sock", uint32_t(workspaces.size()), workspaces);
    const auto area = SwayIpc::focusedWorkspaceArea((home.path() / "real.sock").string());
    ASSERT_TRUE(area);
    EXPECT_EQ(area->y, 30);
    EXPECT_EQ(area->height, 690);
}
} // namespace
