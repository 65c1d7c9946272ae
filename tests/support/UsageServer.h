#pragma once
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

// A usage endpoint on 127.0.0.1 for the provider tests: answers per bearer token and records
// every request it received.
class UsageServer {
public:
    struct Reply {
        int status = 200;
        std::string body;
    };
    struct Received {
        std::string path;
        httplib::Headers headers; // names compare case-insensitively

        // The headers the client chose to send, as sent: without "Host", which HTTP itself
        // requires, and without the entries the server library adds about the connection.
        std::multimap<std::string, std::string> sent() const {
            std::multimap<std::string, std::string> out;
            for (const auto& [name, value] : headers)
                if (name != "Host" && name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" &&
                    name != "LOCAL_PORT")
                    out.emplace(name, value);
            return out;
        }
    };

    UsageServer() {
        server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            Reply reply;
            {
                std::lock_guard lock(mutex_);
                received_.push_back({req.path, req.headers});
                auto it = replies_.find(req.get_header_value("Authorization"));
                reply = it != replies_.end() ? it->second : fallback_;
            }
            res.status = reply.status;
            res.set_content(reply.body, "application/json");
        });
        // The socket listens from here on; requests made before the thread runs simply queue.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~UsageServer() {
        // stop() only takes effect once the accept loop runs.
        while (!server_.is_running())
            std::this_thread::yield();
        server_.stop();
        thread_.join();
    }

    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // The answer for requests carrying "Bearer <token>"; others get `fallback`.
    void on(const std::string& token, Reply reply) {
        std::lock_guard lock(mutex_);
        replies_["Bearer " + token] = std::move(reply);
    }
    void fallback(Reply reply) {
        std::lock_guard lock(mutex_);
        fallback_ = std::move(reply);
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
    Reply fallback_{500, "{}"};
    std::vector<Received> received_;
};
