#include "gemini/GeminiLogin.h"

#include <nlohmann/json.hpp>

#include "core/AccountEmail.h"
#include "core/Dates.h"
#include "core/Environment.h"
#include "core/Posix.h"
#include "core/UsageJSON.h"

using nlohmann::json;

namespace {
// The CLI's files are a few kilobytes; anything far larger is not one of them.
constexpr size_t kMaxFileBytes = 1024 * 1024;

std::optional<std::string> stringMember(const json& object, const char* key) {
    auto it = object.find(key);
    if (it != object.end() && it->is_string())
        return it->get<std::string>();
    return std::nullopt;
}

// Milliseconds since 1970, as the CLI stores expiry times.
std::optional<std::chrono::system_clock::time_point> fromMilliseconds(const json& object, const char* key) {
    auto ms = UsageJSON::number(object, key);
    if (!ms)
        return std::nullopt;
    return Dates::fromUnixSeconds(*ms / 1000.0);
}

std::optional<GeminiLogin::Credentials> credentials(std::optional<std::string> token,
                                                    std::optional<std::chrono::system_clock::time_point> expiresAt,
                                                    const std::optional<std::string>& idToken, const char* sourceKey) {
    if (!token || token->empty())
        return std::nullopt;
    GeminiLogin::Credentials c;
    c.accessToken = std::move(*token);
    c.expiresAt = expiresAt;
    if (idToken)
        c.email = AccountEmail::fromJWT(*idToken);
    c.sourceKey = sourceKey;
    return c;
}

GeminiLogin::AuthKind kindOf(const std::string& type) {
    using K = GeminiLogin::AuthKind;
    if (type == "oauth-personal")
        return K::google;
    if (type == "gemini-api-key")
        return K::apiKey;
    if (type == "vertex-ai")
        return K::vertex;
    return K::other;
}
} // namespace

std::filesystem::path GeminiLogin::folder() { return Environment::home() / ".gemini"; }

GeminiLogin::AuthKind GeminiLogin::parseAuthKind(std::string_view settingsText) {
    // The CLI reads its settings with comments allowed.
    json settings = json::parse(settingsText, nullptr, false, true);
    if (!settings.is_object())
        return AuthKind::unset;
    if (auto security = settings.find("security"); security != settings.end() && security->is_object())
        if (auto auth = security->find("auth"); auth != security->end() && auth->is_object())
            if (auto type = stringMember(*auth, "selectedType"))
                return kindOf(*type);
    if (auto type = stringMember(settings, "selectedAuthType"))
        return kindOf(*type);
    return AuthKind::unset;
}

GeminiLogin::AuthKind GeminiLogin::authKind() {
    auto text = Posix::readRegularFile(folder() / "settings.json", kMaxFileBytes);
    return text ? parseAuthKind(*text) : AuthKind::unset;
}

std::optional<GeminiLogin::Credentials> GeminiLogin::parseFile(std::string_view text) {
    json file = json::parse(text, nullptr, false);
    if (!file.is_object())
        return std::nullopt;
    return credentials(stringMember(file, "access_token"), fromMilliseconds(file, "expiry_date"),
                       stringMember(file, "id_token"), "file");
}

std::optional<GeminiLogin::Credentials> GeminiLogin::parseKeyringItem(std::string_view text) {
    json item = json::parse(text, nullptr, false);
    if (!item.is_object())
        return std::nullopt;
    auto token = item.find("token");
    if (token == item.end() || !token->is_object())
        return std::nullopt;
    return credentials(stringMember(*token, "accessToken"), fromMilliseconds(*token, "expiresAt"), std::nullopt,
                       "keyring");
}

std::optional<GeminiLogin::Credentials> GeminiLogin::readFile() {
    auto text = Posix::readRegularFile(folder() / "oauth_creds.json", kMaxFileBytes);
    return text ? parseFile(*text) : std::nullopt;
}

bool GeminiLogin::keyringItemExists(KeychainBackend& keychain) { return keychain.contains(kKeyringService); }

GeminiLogin::KeyringRead GeminiLogin::readKeyring(KeychainBackend& keychain) {
    KeychainBackend::ReadResult read = keychain.read(kKeyringService);
    KeyringRead result;
    result.outcome = read.outcome;
    if (read.outcome != KeychainBackend::Outcome::found)
        return result;
    result.credentials = parseKeyringItem(read.data);
    if (!result.credentials)
        result.outcome = KeychainBackend::Outcome::absent;
    return result;
}
