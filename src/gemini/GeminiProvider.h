#pragma once
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/UsageProvider.h"
#include "gemini/GeminiLogin.h"
#include "platform/HttpClient.h"
#include "platform/KeychainBackend.h"
#include "providers/ProviderEntry.h"

// Gemini CLI's quotas: with the CLI's Google login, the project and tier (loadCodeAssist) and the
// per-model buckets (retrieveUserQuota); one status. The login comes from the CLI's credentials
// file, else from its keyring item, which is read only with the user's consent
// ("geminiKeyringConsent"; a refused read withdraws it). An expired or refused token is never
// refreshed here (the CLI does that whenever it runs): the status keeps the last figures the
// program cached, with their reading time, and says to run `gemini`. An API-key or Vertex AI
// sign-in has no such quotas, and its status says so.
class GeminiProvider : public UsageProvider {
public:
    static constexpr const char* kBaseEnv = "GAUGELET_GEMINI_BASE_URL";
    static constexpr const char* kBuiltInBase = "https://cloudcode-pa.googleapis.com";
    static constexpr const char* kConsentKey = "geminiKeyringConsent";
    static ProviderEntry registryEntry();

    GeminiProvider(std::shared_ptr<HttpClient> http, std::shared_ptr<KeychainBackend> keychain,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));

    std::string id() const override { return "gemini"; }
    std::string displayName() const override { return "Gemini CLI"; }
    // Exactly one status.
    std::vector<ProviderStatus> fetchAll() override;

    // The login to use: the file's, else the keyring's (with consent). `waitsForConsent` is set
    // when only a keyring item exists and reading it is not allowed.
    std::optional<GeminiLogin::Credentials> login(bool& waitsForConsent) const;

private:
    ProviderStatus fetchLive(const GeminiLogin::Credentials& creds) const;
    ProviderStatus lastFiguresOr(const std::string& accountID, ConnectionState state, const char* noteKey) const;
    ProviderStatus placeholder(ConnectionState state, std::optional<std::string> noteKey) const;

    std::shared_ptr<HttpClient> http_;
    std::shared_ptr<KeychainBackend> keychain_;
    std::chrono::milliseconds timeout_;
};
