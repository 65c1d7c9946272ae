#include <cstdio>
#include <mutex>

#include <curl/curl.h>

#include "platform/HttpClient.h"

namespace {
void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct BodySink {
    std::string *body = nullptr;
    FILE *file = nullptr;
    size_t written = 0;
    bool overflow = false;
};

size_t onData(char *ptr, size_t size, size_t n, void *userdata) {
    auto *sink = static_cast<BodySink *>(userdata);
    size_t len = size * n;
    if (sink->file)
        return std::fwrite(ptr, 1, len, sink->file);
    if (sink->written + len > HttpClient::kMaxBodyBytes) {
        sink->overflow = true;
        return 0; // aborts the transfer
    }
    sink->body->append(ptr, len);
    sink->written += len;
    return len;
}

class CurlHttpClient final : public HttpClient {
  public:
    HttpResponse get(const HttpRequest &request) override {
        HttpResponse r;
        BodySink sink;
        sink.body = &r.body;
        perform(request, sink, false, r);
        if (sink.overflow) {
            r.completed = false;
            r.body.clear();
            r.error = "response too large";
        }
        return r;
    }

    HttpResponse download(const HttpRequest &request, const std::filesystem::path &destination) override {
        HttpResponse r;
        FILE *f = std::fopen(destination.c_str(), "wb");
        if (!f) {
            r.error = "cannot create file";
            return r;
        }
        BodySink sink;
        sink.file = f;
        perform(request, sink, true, r);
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
    static void perform(const HttpRequest &request, BodySink &sink, bool followHttpsRedirects,
                        HttpResponse &r) {
        globalInit();
        CURL *curl = curl_easy_init();
        if (!curl) {
            r.error = "curl init failed";
            return;
        }
        // Exactly the caller's headers (curl adds only Host, and Accept when none is given); libcurl
        // keeps no cache, so none needs to be refused.
        curl_slist *headers = nullptr;
        for (const auto &[k, v] : request.headers) {
            // "Name:" with nothing after it would make curl drop the header; "Name;" sends it empty.
            std::string line = v.empty() ? k + ";" : k + ": " + v;
            headers = curl_slist_append(headers, line.c_str());
        }
        curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onData);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        if (followHttpsRedirects) {
            curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
            curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
            curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        } else {
            curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        }
        CURLcode rc = curl_easy_perform(curl);
        if (rc == CURLE_OK) {
            r.completed = true;
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.status);
        } else {
            r.error = curl_easy_strerror(rc);
        }
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
    }
};
} // namespace

std::shared_ptr<HttpClient> makeDefaultHttpClient() {
    return std::make_shared<CurlHttpClient>();
}
