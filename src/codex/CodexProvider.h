#pragma once
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/UsageProvider.h"
#include "providers/ProviderEntry.h"

class HttpClient;

// ChatGPT / Codex usage: one live status per Codex credential file, falling back to the newest
// session-rollout snapshot. Keeps no state between calls.
class CodexProvider : public UsageProvider {
public:
    // One usable credential. `key` names the account in statuses and window identifiers: the
    // account id when the file has one, else the file's normalised path.
    struct Auth {
        std::string accessToken;
        std::optional<std::string> accountId;
        std::optional<std::string> email;
        std::string key;
    };

    explicit CodexProvider(std::shared_ptr<HttpClient> http,
                           std::chrono::milliseconds requestTimeout = std::chrono::seconds(10));

    static constexpr const char* kBaseEnv = "GAUGELET_CHATGPT_BASE_URL";
    static constexpr const char* kBuiltInBase = "https://chatgpt.com";
    static ProviderEntry registryEntry();

    std::string id() const override { return "codex"; }
    std::string displayName() const override { return "ChatGPT \u00B7 Codex"; }
    // At least one status, one per credential in file order; requests run one after another.
    std::vector<ProviderStatus> fetchAll() override;

    // The credentials of Accounts::codexAuthFiles(), unusable files skipped.
    std::vector<Auth> loadAuths() const;
    // The live status of one account, or nothing on any failure.
    std::optional<ProviderStatus> fetchLive(const Auth& auth) const;

    // The windows of a rate-limit object, shortest first; expired ones are kept.
    static std::vector<LimitWindow> windows(const nlohmann::json& rateLimit, const std::string& idPrefix);

private:
    std::shared_ptr<HttpClient> http_;
    std::chrono::milliseconds timeout_;
};
