#include "platform/linux/BusProbe.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <optional>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "core/Posix.h"

namespace {
using Clock = std::chrono::steady_clock;

// The socket of the first "unix:path=" or "unix:abstract=" entry of an address list.
std::optional<std::pair<sockaddr_un, socklen_t>> unixSocket(const std::string& addresses) {
    size_t start = 0;
    while (start <= addresses.size()) {
        const size_t end = std::min(addresses.find(';', start), addresses.size());
        const std::string entry = addresses.substr(start, end - start);
        start = end + 1;
        if (entry.rfind("unix:", 0) != 0)
            continue;
        for (const char* key : {"path=", "abstract="}) {
            const size_t at = entry.find(key, 5);
            if (at == std::string::npos || (entry[at - 1] != ':' && entry[at - 1] != ','))
                continue;
            const size_t from = at + std::strlen(key);
            std::string value = entry.substr(from, entry.find(',', from) - from);
            const bool abstract = key[0] == 'a';
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const size_t offset = abstract ? 1 : 0;
            if (value.empty() || value.find('%') != std::string::npos ||
                value.size() + offset >= sizeof(address.sun_path))
                return std::nullopt;
            std::memcpy(address.sun_path + offset, value.data(), value.size());
            const socklen_t length =
                socklen_t(offsetof(sockaddr_un, sun_path) + offset + value.size() + (abstract ? 0 : 1));
            return std::make_pair(address, length);
        }
    }
    return std::nullopt;
}

} // namespace

bool BusProbe::answers(const std::string& address, std::chrono::milliseconds timeout) {
    const auto target = unixSocket(address);
    if (!target)
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    const auto deadline = Clock::now() + timeout;
    bool ok = false;
    do {
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&target->first), target->second) != 0) {
            if (errno != EINPROGRESS && errno != EAGAIN)
                break;
            int error = 0;
            socklen_t length = sizeof(error);
            if (!Posix::waitUntil(fd, POLLOUT, deadline) ||
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
                break;
        }
        // The credentials byte, then EXTERNAL authentication as this user (the uid in hex digits).
        char request[64];
        const std::string uid = std::to_string(::geteuid());
        std::string hex;
        for (char c : uid) {
            char pair[3];
            std::snprintf(pair, sizeof(pair), "%02x", unsigned(c));
            hex += pair;
        }
        const int n = std::snprintf(request, sizeof(request), "%cAUTH EXTERNAL %s\r\n", 0, hex.c_str());
        if (n <= 0 || !Posix::waitUntil(fd, POLLOUT, deadline) || ::send(fd, request, size_t(n), MSG_NOSIGNAL) != n)
            break;
        std::string answer;
        while (answer.find("\r\n") == std::string::npos && answer.size() < 512) {
            char buffer[128];
            if (!Posix::waitUntil(fd, POLLIN, deadline))
                break;
            const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
            if (got <= 0)
                break;
            answer.append(buffer, size_t(got));
        }
        // Any well-formed answer shows a daemon at work, even a refusal.
        ok = answer.rfind("OK ", 0) == 0 || answer.rfind("REJECTED", 0) == 0;
    } while (false);
    ::close(fd);
    return ok;
}
