#pragma once
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

// A stand-in of the two Code Assist calls on 127.0.0.1: answers per method ("loadCodeAssist",
// "retrieveUserQuota") and records every request with its method, path, headers and body.
class CodeAssistServer {
public:
    struct Reply {
        int status = 200;
        std::string body;
        std::chrono::milliseconds delay{0}; // before answering
    };
    struct Received {
        std::string method; // "POST", "GET"
        std::string path;
        httplib::Headers headers;
        std::string body;
    };

    CodeAssistServer() {
        const auto handle = [this](const httplib::Request& req, httplib::Response& res) {
            Reply reply;
            {
                std::lock_guard lock(mutex_);
                received_.push_back({req.method, req.path, req.headers, req.body});
                const auto colon = req.path.rfind(':');
                auto it = replies_.find(colon == std::string::npos ? std::string() : req.path.substr(colon + 1));
                reply = it != replies_.end() ? it->second : Reply{404, "{}"};
            }
            if (reply.delay.count() > 0)
                std::this_thread::sleep_for(reply.delay);
            res.status = reply.status;
            res.set_content(reply.body, "application/json");
        };
        server_.Post(".*", handle);
        server_.Get(".*", handle);
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~CodeAssistServer() {
        while (!server_.is_running())
            std::this_thread::yield();
        server_.stop();
        thread_.join();
    }

    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    void on(const std::string& method, Reply reply) {
        std::lock_guard lock(mutex_);
        replies_[method] = std::move(reply);
    }
    std::vector<Received> received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::map<std::string, Reply> replies_;
    std::vector<Received> received_;
};
