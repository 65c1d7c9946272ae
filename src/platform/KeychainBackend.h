#pragma once
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The user's secret store, reduced to what the credential readers need.
//
// listItems() reports every password item's service name and modification date; it never reads
// a secret and never asks the user anything. contains() tells whether an item of exactly that
// service name exists, locked or not, without a prompt either: a store may hide a locked item's
// names from listItems() (gnome-keyring loads a locked keyring with its attributes hashed) and
// still find the item by name. read() fetches one item's data by exact service name; this is the
// one call that may show the system's unlock or access prompt, so it may block.
class KeychainBackend {
public:
    struct Item {
        std::string service;
        std::optional<std::chrono::system_clock::time_point> modified; // absent when the store gives none
    };

    enum class Outcome {
        found,  // `data` holds the item's secret
        denied, // the user or the system refused (locked store, declined or cancelled prompt)
        absent, // no such item, or any other failure
    };

    struct ReadResult {
        Outcome outcome = Outcome::absent;
        std::string data;
    };

    virtual ~KeychainBackend() = default;

    // Items in the store's own order. Empty when the store cannot be reached.
    virtual std::vector<Item> listItems() = 0;
    virtual bool contains(const std::string& service) {
        for (const auto& item : listItems())
            if (item.service == service)
                return true;
        return false;
    }
    virtual ReadResult read(const std::string& service) = 0;
};

// The Secret Service backend (over D-Bus). Without a reachable session bus it lists nothing and
// reads nothing, at once and silently.
std::shared_ptr<KeychainBackend> makeDefaultKeychainBackend();
