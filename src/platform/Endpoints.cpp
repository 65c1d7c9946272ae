#include "platform/Endpoints.h"

#include "core/Environment.h"

namespace {
bool startsWith(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

std::string hostOf(const std::string& url) {
    auto scheme = url.find("://");
    if (scheme == std::string::npos)
        return {};
    std::string rest = url.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (rest.find('@') != std::string::npos)
        return {}; // no credentials in a base URL
    if (startsWith(rest, "[")) {
        auto close = rest.find(']');
        return close == std::string::npos ? std::string() : rest.substr(0, close + 1);
    }
    return rest.substr(0, rest.find(':'));
}
} // namespace

bool Endpoints::isLoopbackHttp(const std::string& url) {
    if (!startsWith(url, "http://"))
        return false;
    std::string host = hostOf(url);
    if (host == "localhost" || host == "[::1]")
        return true;
    // 127.0.0.0/8, dotted decimal only
    if (!startsWith(host, "127."))
        return false;
    int dots = 0;
    for (char c : host) {
        if (c == '.')
            ++dots;
        else if (c < '0' || c > '9')
            return false;
    }
    return dots == 3;
}

std::string Endpoints::resolve(const char* envName, const std::string& builtIn) {
    auto v = Environment::nonEmpty(envName);
    if (!v)
        return builtIn;
    std::string url = *v;
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    bool https = startsWith(url, "https://") && !hostOf(url).empty();
    if (https || isLoopbackHttp(url))
        return url;
    return builtIn;
}
