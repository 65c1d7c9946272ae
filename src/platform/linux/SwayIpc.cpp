#include "platform/linux/SwayIpc.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "core/Posix.h"

namespace {
constexpr char kMagic[] = {'i', '3', '-', 'i', 'p', 'c'};
constexpr size_t kHeader = sizeof(kMagic) + 8;
// A tree of a busy session is a few hundred kilobytes; anything far larger is not sway, and is
// not read, since it would be parsed on the interface thread.
constexpr uint32_t kMaxAnswer = 1u << 20;
// sway's trees are a few levels deep (output, workspace, nested containers), two JSON levels each.
// A parsed value costs far more memory than its text, the more so the deeper it nests.
constexpr int kMaxNesting = 128;

using Clock = std::chrono::steady_clock;

class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

bool sendAll(int fd, const char* data, size_t size, Clock::time_point deadline) {
    while (size > 0) {
        if (!Posix::waitUntil(fd, POLLOUT, deadline))
            return false;
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

bool receiveAll(int fd, char* data, size_t size, Clock::time_point deadline) {
    while (size > 0) {
        if (!Posix::waitUntil(fd, POLLIN, deadline))
            return false;
        const ssize_t n = ::recv(fd, data, size, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Whether the arrays and objects of the JSON text nest no deeper than kMaxNesting; a cheap look
// before the parser builds anything.
bool shallow(std::string_view text) {
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxNesting)
                return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

bool isTrue(const nlohmann::json& object, const char* key) {
    if (!object.is_object())
        return false;
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

std::optional<int> integer(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer())
        return std::nullopt;
    const int64_t v = it->get<int64_t>();
    if (v < -(1 << 24) || v > (1 << 24))
        return std::nullopt;
    return int(v);
}
} // namespace

std::optional<nlohmann::json> SwayIpc::request(const std::string& socketPath, Type type, const std::string& payload,
                                               std::chrono::milliseconds timeout) {
    sockaddr_un address{};
    if (socketPath.empty() || socketPath.size() >= sizeof(address.sun_path) || payload.size() > kMaxAnswer)
        return std::nullopt;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
    Socket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (socket.fd() < 0)
        return std::nullopt;
    const auto deadline = Clock::now() + timeout;
    if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        if (errno != EINPROGRESS || !Posix::waitUntil(socket.fd(), POLLOUT, deadline))
            return std::nullopt;
        int error = 0;
        socklen_t length = sizeof(error);
        if (::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
            return std::nullopt;
    }

    std::string message(kMagic, sizeof(kMagic));
    const uint32_t header[2] = {uint32_t(payload.size()), uint32_t(type)};
    message.append(reinterpret_cast<const char*>(header), sizeof(header));
    message += payload;
    if (!sendAll(socket.fd(), message.data(), message.size(), deadline))
        return std::nullopt;

    char head[kHeader];
    if (!receiveAll(socket.fd(), head, sizeof(head), deadline) || std::memcmp(head, kMagic, sizeof(kMagic)) != 0)
        return std::nullopt;
    uint32_t answer[2];
    std::memcpy(answer, head + sizeof(kMagic), sizeof(answer));
    if (answer[0] > kMaxAnswer || answer[1] != uint32_t(type))
        return std::nullopt;
    std::string body(answer[0], '\0');
    if (!receiveAll(socket.fd(), body.data(), body.size(), deadline) || !shallow(body))
        return std::nullopt;
    auto parsed = nlohmann::json::parse(body, nullptr, false);
    if (parsed.is_discarded())
        return std::nullopt;
    return parsed;
}

std::optional<SwayIpc::Rect> SwayIpc::focusedWorkspaceArea(const std::string& socketPath) {
    const auto workspaces = request(socketPath, Type::getWorkspaces, {});
    if (!workspaces || !workspaces->is_array())
        return std::nullopt;
    for (const auto& ws : *workspaces) {
        if (!isTrue(ws, "focused"))
            continue;
        const auto rect = ws.find("rect");
        if (rect == ws.end() || !rect->is_object())
            return std::nullopt;
        const auto x = integer(*rect, "x"), y = integer(*rect, "y");
        const auto w = integer(*rect, "width"), h = integer(*rect, "height");
        if (!x || !y || !w || !h || *w <= 0 || *h <= 0)
            return std::nullopt;
        return Rect{*x, *y, *w, *h};
    }
    return std::nullopt;
}

namespace {
std::optional<SwayIpc::Rect> findWindow(const nlohmann::json& node, int64_t pid, const std::string& title, int depth) {
    // sway's trees are a few levels deep; a deeper one is not walked further.
    if (!node.is_object() || depth > 64)
        return std::nullopt;
    const auto nodePid = node.find("pid");
    const auto name = node.find("name");
    const auto rect = node.find("rect");
    if (nodePid != node.end() && nodePid->is_number_integer() && nodePid->get<int64_t>() == pid && name != node.end() &&
        name->is_string() && name->get<std::string>() == title && rect != node.end() && rect->is_object()) {
        const auto x = integer(*rect, "x"), y = integer(*rect, "y");
        const auto w = integer(*rect, "width"), h = integer(*rect, "height");
        // The title bar, if sway draws one, sits above the rectangle.
        int bar = 0;
        if (const auto deco = node.find("deco_rect"); deco != node.end() && deco->is_object())
            bar = integer(*deco, "height").value_or(0);
        if (x && y && w && h)
            return SwayIpc::Rect{*x, *y - bar, *w, *h + bar};
    }
    for (const char* key : {"nodes", "floating_nodes"}) {
        const auto children = node.find(key);
        if (children == node.end() || !children->is_array())
            continue;
        for (const auto& child : *children)
            if (auto found = findWindow(child, pid, title, depth + 1))
                return found;
    }
    return std::nullopt;
}
} // namespace

std::optional<SwayIpc::Rect> SwayIpc::windowRect(const std::string& socketPath, int64_t pid, const std::string& title) {
    const auto tree = request(socketPath, Type::getTree, {});
    if (!tree)
        return std::nullopt;
    return findWindow(*tree, pid, title, 0);
}

bool SwayIpc::floatAndMove(const std::string& socketPath, int64_t pid, const std::string& title, int x, int y) {
    // The title goes into a criteria regex between quotes: only plain characters may.
    if (title.empty() || !std::all_of(title.begin(), title.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ';
        }))
        return false;
    const std::string command = "[pid=" + std::to_string(pid) + " title=\"^" + title + "$\"] floating enable, " +
                                "move absolute position " + std::to_string(x) + " px " + std::to_string(y) + " px";
    const auto answer = request(socketPath, Type::runCommand, command);
    if (!answer || !answer->is_array() || answer->empty())
        return false;
    return std::all_of(answer->begin(), answer->end(), [](const nlohmann::json& r) { return isTrue(r, "success"); });
}
