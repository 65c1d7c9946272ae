#pragma once
#include <map>
#include <string>
#include <vector>

#include "platform/KeychainBackend.h"

// An in-memory keychain: listed items in a fixed order, and per-service read answers.
// Records which services were read so tests can check that no secret was touched.
class FakeKeychain : public KeychainBackend {
public:
    std::vector<Item> items;
    std::map<std::string, ReadResult> answers; // a service missing here reads as absent
    std::vector<std::string> reads;

    std::vector<Item> listItems() override { return items; }
    ReadResult read(const std::string& service) override {
        reads.push_back(service);
        auto it = answers.find(service);
        return it == answers.end() ? ReadResult{} : it->second;
    }

    void add(const std::string& service, std::optional<std::chrono::system_clock::time_point> modified,
             const std::string& data) {
        items.push_back({service, modified});
        answers[service] = {Outcome::found, data};
    }
};
