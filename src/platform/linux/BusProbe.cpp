#include "platform/linux/BusProbe.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <optional>
#include <vector>

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "core/Posix.h"

namespace {
using Clock = std::chrono::steady_clock;

struct Entry {
    std::string transport;
    std::map<std::string, std::string> keys;
};

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A value with its %XX escapes undone; nothing for a broken escape.
std::optional<std::string> unescape(const std::string& value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '%') {
            out += value[i];
            continue;
        }
        if (i + 2 >= value.size() || hexDigit(value[i + 1]) < 0 || hexDigit(value[i + 2]) < 0)
            return std::nullopt;
        out += char(hexDigit(value[i + 1]) * 16 + hexDigit(value[i + 2]));
        i += 2;
    }
    return out;
}

// "transport:key=value,key=value;transport:..." into its entries; a malformed entry is left out.
std::vector<Entry> entries(const std::string& addresses) {
    std::vector<Entry> out;
    size_t start = 0;
    while (start < addresses.size()) {
        const size_t end = std::min(addresses.find(';', start), addresses.size());
        const std::string text = addresses.substr(start, end - start);
        start = end + 1;
        const size_t colon = text.find(':');
        if (colon == std::string::npos || colon == 0)
            continue;
        Entry e{text.substr(0, colon), {}};
        bool ok = true;
        size_t from = colon + 1;
        while (ok && from < text.size()) {
            const size_t comma = std::min(text.find(',', from), text.size());
            const std::string pair = text.substr(from, comma - from);
            from = comma + 1;
            const size_t eq = pair.find('=');
            auto value = eq == std::string::npos ? std::nullopt : unescape(pair.substr(eq + 1));
            ok = eq != std::string::npos && eq > 0 && value && e.keys.emplace(pair.substr(0, eq), *value).second;
        }
        if (ok)
            out.push_back(std::move(e));
    }
    return out;
}

std::optional<std::string> key(const Entry& e, const char* name) {
    const auto it = e.keys.find(name);
    if (it == e.keys.end())
        return std::nullopt;
    return it->second;
}

// The credentials byte and EXTERNAL authentication as this user (the uid in hex digits), after
// the nonce for nonce-TCP; any well-formed answer shows a daemon at work, even a refusal.
bool daemonAnswers(int fd, const std::string& nonce, Clock::time_point deadline) {
    std::string request = nonce;
    request += '\0';
    request += "AUTH EXTERNAL ";
    for (char c : std::to_string(::geteuid())) {
        char pair[3];
        std::snprintf(pair, sizeof(pair), "%02x", unsigned(c));
        request += pair;
    }
    request += "\r\n";
    if (!Posix::waitUntil(fd, POLLOUT, deadline) ||
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()))
        return false;
    std::string answer;
    while (answer.find("\r\n") == std::string::npos && answer.size() < 512) {
        char buffer[128];
        if (!Posix::waitUntil(fd, POLLIN, deadline))
            return false;
        const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
        if (got <= 0)
            return false;
        answer.append(buffer, size_t(got));
    }
    return answer.rfind("OK ", 0) == 0 || answer.rfind("REJECTED", 0) == 0;
}

// Connects without blocking past the deadline, then asks for the daemon's answer.
bool probeSocket(int family, const sockaddr* address, socklen_t length, const std::string& nonce,
                 Clock::time_point deadline) {
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    bool ok = ::connect(fd, address, length) == 0;
    if (!ok && (errno == EINPROGRESS || errno == EAGAIN)) {
        int error = 0;
        socklen_t size = sizeof(error);
        ok = Posix::waitUntil(fd, POLLOUT, deadline) && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 &&
             error == 0;
    }
    ok = ok && daemonAnswers(fd, nonce, deadline);
    ::close(fd);
    return ok;
}

enum class Verdict { answers, silent, notProbed };

Verdict probeUnix(const Entry& e, Clock::time_point deadline) {
    const auto path = key(e, "path");
    const auto abstract = key(e, "abstract");
    if (!path && !abstract)
        return Verdict::notProbed; // dir=, tmpdir=, runtime=: forms for a server to listen on
    const std::string& name = path ? *path : *abstract;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t offset = path ? 0 : 1;
    if (name.empty() || name.size() + offset >= sizeof(address.sun_path))
        return Verdict::silent;
    std::memcpy(address.sun_path + offset, name.data(), name.size());
    const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + offset + name.size() + (path ? 1 : 0));
    return probeSocket(AF_UNIX, reinterpret_cast<const sockaddr*>(&address), length, {}, deadline) ? Verdict::answers
                                                                                                   : Verdict::silent;
}

// A nonce file holds 16 bytes that the daemon wants before anything else.
std::optional<std::string> readNonce(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    char nonce[16];
    const ssize_t n = ::read(fd, nonce, sizeof(nonce));
    ::close(fd);
    if (n != ssize_t(sizeof(nonce)))
        return std::nullopt;
    return std::string(nonce, sizeof(nonce));
}

Verdict probeTcp(const Entry& e, bool withNonce, Clock::time_point deadline) {
    const auto port = key(e, "port");
    std::string host = key(e, "host").value_or("localhost");
    std::string nonce;
    if (withNonce) {
        const auto file = key(e, "noncefile");
        const auto read = file ? readNonce(*file) : std::nullopt;
        if (!read)
            return Verdict::notProbed;
        nonce = *read;
    }
    if (!port)
        return Verdict::silent;
    // Only addresses that need no lookup: a name server that does not answer would hold the
    // start up just like a silent bus.
    std::vector<std::string> hosts{host};
    if (host == "localhost")
        hosts = {"127.0.0.1", "::1"};
    for (const auto& h : hosts) {
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
        const auto family = key(e, "family");
        hints.ai_family = family == "ipv4" ? AF_INET : family == "ipv6" ? AF_INET6 : AF_UNSPEC;
        addrinfo* found = nullptr;
        if (::getaddrinfo(h.c_str(), port->c_str(), &hints, &found) != 0) {
            if (hosts.size() == 1)
                return Verdict::notProbed;
            continue;
        }
        bool ok = false;
        for (addrinfo* a = found; a && !ok; a = a->ai_next)
            ok = probeSocket(a->ai_family, a->ai_addr, a->ai_addrlen, nonce, deadline);
        ::freeaddrinfo(found);
        if (ok)
            return Verdict::answers;
    }
    return Verdict::silent;
}
} // namespace

bool BusProbe::answers(const std::string& address, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (const Entry& e : entries(address)) {
        Verdict v = Verdict::notProbed;
        if (e.transport == "unix")
            v = probeUnix(e, deadline);
        else if (e.transport == "tcp" || e.transport == "nonce-tcp")
            v = probeTcp(e, e.transport == "nonce-tcp", deadline);
        else if (e.transport == "disabled")
            v = Verdict::silent; // our own way of keeping Qt off a bus
        if (v != Verdict::silent)
            return true;
    }
    return false;
}
