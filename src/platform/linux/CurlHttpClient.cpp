#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include <curl/curl.h>

#include "core/LazyLibrary.h"
#include "platform/HttpClient.h"

namespace {
// libcurl and the thirty-odd libraries it brings (TLS, Kerberos, LDAP, SSH, HTTP/2, ...) are
// opened on the first request, not at start: the tray icon needs none of them to appear. A request
// uses a small part of them, so their symbols are bound as they are called: that takes a third
// off the start of a request helper.
struct Curl {
    decltype(&curl_global_init) global_init = nullptr;
    decltype(&curl_easy_init) easy_init = nullptr;
    decltype(&curl_easy_setopt) easy_setopt = nullptr;
    decltype(&curl_easy_perform) easy_perform = nullptr;
    decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&curl_easy_strerror) easy_strerror = nullptr;
    decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&curl_slist_append) slist_append = nullptr;
    decltype(&curl_slist_free_all) slist_free_all = nullptr;
};

// The loaded and initialised library, or nullptr with the reason in `why`.
const Curl* loadCurl(std::string& why) {
    static LazyLibrary library("libcurl.so.4", LazyLibrary::Binding::onFirstCall);
    static Curl api;
    static bool ready = false;
    static std::once_flag once;
    std::call_once(once, [] {
        ready =
            library.bind("curl_global_init", api.global_init) && library.bind("curl_easy_init", api.easy_init) &&
            library.bind("curl_easy_setopt", api.easy_setopt) && library.bind("curl_easy_perform", api.easy_perform) &&
            library.bind("curl_easy_getinfo", api.easy_getinfo) &&
            library.bind("curl_easy_strerror", api.easy_strerror) &&
            library.bind("curl_easy_cleanup", api.easy_cleanup) &&
            library.bind("curl_slist_append", api.slist_append) &&
            library.bind("curl_slist_free_all", api.slist_free_all) && api.global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    });
    if (!ready)
        why = "libcurl unavailable" + (library.error().empty() ? std::string() : ": " + library.error());
    return ready ? &api : nullptr;
}

struct BodySink {
    std::string* body = nullptr;
    FILE* file = nullptr;
    std::uint64_t limit = HttpClient::kMaxBodyBytes;
    std::uint64_t written = 0;
    bool overflow = false;
};

std::uint64_t limitOf(const HttpRequest& request) {
    return request.maxBytes != 0 ? request.maxBytes : HttpClient::kMaxBodyBytes;
}

size_t onData(char* ptr, size_t size, size_t n, void* userdata) {
    auto* sink = static_cast<BodySink*>(userdata);
    size_t len = size * n;
    if (sink->written + len > sink->limit) {
        sink->overflow = true;
        return 0; // aborts the transfer
    }
    sink->written += len;
    if (sink->file)
        return std::fwrite(ptr, 1, len, sink->file);
    sink->body->append(ptr, len);
    return len;
}

class CurlHttpClient final : public HttpClient {
public:
    HttpResponse get(const HttpRequest& request) override {
        HttpResponse r;
        BodySink sink;
        sink.body = &r.body;
        sink.limit = limitOf(request);
        perform(request, sink, false, r);
        if (sink.overflow) {
            r.completed = false;
            r.body.clear();
            r.error = "response too large";
        }
        return r;
    }

    HttpResponse download(const HttpRequest& request, const std::filesystem::path& destination) override {
        HttpResponse r;
        FILE* f = std::fopen(destination.c_str(), "wb");
        if (!f) {
            r.error = "cannot create file";
            return r;
        }
        BodySink sink;
        sink.file = f;
        sink.limit = limitOf(request);
        perform(request, sink, true, r);
        if (sink.overflow) {
            r.completed = false;
            r.error = "response too large";
        }
        bool closed = std::fclose(f) == 0;
        if (!r.completed || !closed || r.status < 200 || r.status >= 300) {
            std::error_code ec;
            std::filesystem::remove(destination, ec);
            if (!closed)
                r.completed = false;
        }
        return r;
    }

private:
    static void perform(const HttpRequest& request, BodySink& sink, bool followHttpsRedirects, HttpResponse& r) {
        const Curl* api = loadCurl(r.error);
        if (!api)
            return;
        CURL* curl = api->easy_init();
        if (!curl) {
            r.error = "curl init failed";
            return;
        }
        // Exactly the caller's headers (curl adds only Host, and Accept when none is given); libcurl
        // keeps no cache, so none needs to be refused.
        curl_slist* headers = nullptr;
        for (const auto& [k, v] : request.headers) {
            // "Name:" with nothing after it would make curl drop the header; "Name;" sends it empty.
            std::string line = v.empty() ? k + ";" : k + ": " + v;
            headers = api->slist_append(headers, line.c_str());
        }
        api->easy_setopt(curl, CURLOPT_URL, request.url.c_str());
        if (request.postBody && !followHttpsRedirects) {
            // libcurl reads the body from the request, which outlives the transfer.
            api->easy_setopt(curl, CURLOPT_POST, 1L);
            api->easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.postBody->size()));
            api->easy_setopt(curl, CURLOPT_POSTFIELDS, request.postBody->data());
        } else {
            api->easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        }
        api->easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        api->easy_setopt(curl, CURLOPT_WRITEFUNCTION, onData);
        api->easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
        api->easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
        // A body announced larger than the limit is refused before it starts.
        api->easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                         static_cast<curl_off_t>(std::min<std::uint64_t>(sink.limit, INT64_MAX)));
        api->easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        api->easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        api->easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        api->easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        if (followHttpsRedirects) {
            api->easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
            api->easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
            api->easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        } else {
            api->easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        }
        CURLcode rc = api->easy_perform(curl);
        if (rc == CURLE_OK) {
            r.completed = true;
            api->easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.status);
        } else {
            r.error = api->easy_strerror(rc);
        }
        api->slist_free_all(headers);
        api->easy_cleanup(curl);
    }
};
} // namespace

std::shared_ptr<HttpClient> makeDefaultHttpClient() { return std::make_shared<CurlHttpClient>(); }
