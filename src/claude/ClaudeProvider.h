#pragma once
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "claude/ClaudeKeychain.h"
#include "core/UsageProvider.h"
#include "platform/HttpClient.h"
#include "platform/KeychainBackend.h"
#include "providers/ProviderEntry.h"

// Claude usage: one live status per credential source that the usage endpoint answered for,
// else one fallback (the desktop app's history, or a placeholder saying what is missing).
// Credentials are read only with the user's consent ("claudeKeychainConsent"); a refused
// keychain read withdraws it. Live answers are reused for 180 seconds per source.
class ClaudeProvider : public UsageProvider {
public:
    static constexpr std::chrono::seconds kThrottle{180};

    ClaudeProvider(std::shared_ptr<HttpClient> http, std::shared_ptr<KeychainBackend> keychain,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));

    static constexpr const char* kBaseEnv = "GAUGELET_ANTHROPIC_BASE_URL";
    static constexpr const char* kBuiltInBase = "https://api.anthropic.com";
    static ProviderEntry registryEntry();

    std::string id() const override { return "claude"; }
    std::string displayName() const override { return "Claude"; }
    std::vector<ProviderStatus> fetchAll() override;
    void forgetRecentAnswers() override { resetLiveCache(); }

    // Forgets every source's last request and answer, so the next refresh asks the endpoint.
    static void resetLiveCache();

private:
    std::optional<ProviderStatus> liveStatus(const ClaudeKeychain::Credentials& creds);
    std::optional<ProviderStatus> fetchLive(const ClaudeKeychain::Credentials& creds);
    std::optional<ProviderStatus> desktopStatus() const;
    ProviderStatus placeholder(ConnectionState state, std::optional<std::string> noteKey) const;

    std::shared_ptr<HttpClient> http_;
    std::shared_ptr<KeychainBackend> keychain_;
    std::chrono::milliseconds timeout_;
};
