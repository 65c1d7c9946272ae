#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/KeychainBackend.h"

// Finds and reads the OAuth credential that Claude Code leaves behind: password items whose
// service name begins with "Claude Code-credentials", and credential files. Never writes a
// credential, never refreshes or checks a token, never talks to the network. Its one side
// effect: a keychain read that carries a plan remembers it under "claudePlanCache".
namespace ClaudeKeychain {
inline constexpr const char* kServicePrefix = "Claude Code-credentials";

struct Credentials {
    std::string accessToken; // never empty
    std::optional<std::chrono::system_clock::time_point> expiresAt;
    std::optional<std::string> subscriptionType;
    std::optional<std::string> email;
    std::string sourceKey; // the service name, or the file's normalised path
};

struct ReadResult {
    enum class Kind { found, denied, absent };
    Kind kind = Kind::absent;
    std::optional<Credentials> credentials; // set exactly when kind is found

    static ReadResult found(Credentials c) { return {Kind::found, std::move(c)}; }
    static ReadResult denied() { return {Kind::denied, std::nullopt}; }
    static ReadResult absent() { return {Kind::absent, std::nullopt}; }
};

// Matching service names, newest first; equal or missing dates keep the store's order
// (missing dates last). Reads no secret and never prompts.
std::vector<std::string> allServiceNames(KeychainBackend& keychain);
// The newest matching service name; among equal newest dates the first the store listed.
std::optional<std::string> findServiceName(KeychainBackend& keychain);
// Reads one item (findServiceName() picks it when `service` is absent). The item must hold the
// token under "claudeAiOauth".
ReadResult read(KeychainBackend& keychain, const std::optional<std::string>& service = std::nullopt);
// Reads a credentials file; the fields may also stand at the top level. Nothing when unusable.
std::optional<Credentials> readFile(const std::filesystem::path& path);
} // namespace ClaudeKeychain
