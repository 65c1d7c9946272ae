#pragma once
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

// A usage endpoint on 127.0.0.1 that answers every request with the status and body set last,
// and keeps the headers of each request it saw.
class UsageServer {
public:
    struct Seen {
        std::string path;
        httplib::Headers headers;
    };

    UsageServer() {
        server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            seen_.push_back({req.path, req.headers});
            res.status = status_;
            res.set_content(body_, "application/json");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        // The socket already listens, so requests made before the thread runs simply queue.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~UsageServer() {
        server_.stop();
        thread_.join();
    }

    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    void answer(int status, std::string body) {
        std::lock_guard lock(mutex_);
        status_ = status;
        body_ = std::move(body);
    }
    std::vector<Seen> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    size_t count() { return seen().size(); }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    int status_ = 200;
    std::string body_ = "{}";
    std::vector<Seen> seen_;
};
