#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct HttpRequest {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers; // sent in this order
    std::chrono::milliseconds timeout{10000};
    // The most body bytes accepted, for get() and download() alike; 0 means HttpClient::kMaxBodyBytes.
    // A larger body (announced or received) counts as a failed transfer.
    std::uint64_t maxBytes = 0;
    // When set, get() sends a POST carrying these bytes as its body (the caller names their type
    // in the headers); otherwise a GET. download() always sends a GET.
    std::optional<std::string> postBody;
};

struct HttpResponse {
    bool completed = false; // an HTTP answer arrived (any status)
    long status = 0;
    std::string body;
    std::string error; // transport failure, for diagnostics only
    // download(): the written file's SHA-256 in lower-case hex when the client already read it
    // whole (the helper client's helper does); empty otherwise.
    std::string sha256;
};

// GET (or a POST with a small body) over HTTP(S) without any cache. get() never follows redirects: a 3xx is returned as
// it is, so a bearer token never leaves the host it was meant for. Bodies above the request's
// maxBytes (kMaxBodyBytes unless it says otherwise) count as a failed transfer.
class HttpClient {
public:
    static constexpr size_t kMaxBodyBytes = 16 * 1024 * 1024;

    virtual ~HttpClient() = default;
    virtual HttpResponse get(const HttpRequest& request) = 0;
    // Streams the body into `destination` (created or truncated). Carries no credential, so it
    // may follow redirects, to https only. On failure, a body beyond maxBytes included, the
    // partial file is removed.
    virtual HttpResponse download(const HttpRequest& request, const std::filesystem::path& destination) = 0;

    // Requests made from any thread while the returned hold lives form one batch: a client that
    // pays a start-up cost per use (the helper client: a process, its libraries and TLS) pays it
    // once for all of them. Each request still behaves, times out and fails on its own. This
    // client shares nothing and holds nothing.
    virtual std::shared_ptr<void> batch() { return nullptr; }
};

// The libcurl backend (certificate verification on).
std::shared_ptr<HttpClient> makeDefaultHttpClient();
