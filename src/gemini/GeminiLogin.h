#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/KeychainBackend.h"

// What Gemini CLI leaves on the machine about its sign-in: the chosen kind of sign-in in its
// settings, and its Google login, in ~/.gemini/oauth_creds.json or, where the CLI keeps it in the
// keyring, in the item of service "gemini-cli-oauth". Reads only; never refreshes a token, never
// writes anything of the CLI's.
namespace GeminiLogin {
inline constexpr const char* kKeyringService = "gemini-cli-oauth";

// The kind of sign-in the CLI's settings choose. Only a Google sign-in has Code Assist quotas.
enum class AuthKind { unset, google, apiKey, vertex, other };

struct Credentials {
    std::string accessToken; // never empty
    std::optional<std::chrono::system_clock::time_point> expiresAt;
    std::optional<std::string> email; // from the ID token, when the login carries one
    std::string sourceKey;            // "file" or "keyring"
};

// ~/.gemini
std::filesystem::path folder();

// The settings' kind of sign-in: "security.auth.selectedType", else the older top-level
// "selectedAuthType". Comments in the file are allowed, as the CLI allows them.
AuthKind parseAuthKind(std::string_view settingsText);
AuthKind authKind(); // of folder()/settings.json; unset when it cannot be read

// The credentials file's form (access_token, expiry_date in milliseconds, id_token).
std::optional<Credentials> parseFile(std::string_view text);
// The keyring item's form: {"token": {"accessToken", "expiresAt" in milliseconds}, ...}.
std::optional<Credentials> parseKeyringItem(std::string_view text);

std::optional<Credentials> readFile(); // folder()/oauth_creds.json
// Whether the keyring holds the CLI's item; reads no secret and never prompts.
bool keyringItemExists(KeychainBackend& keychain);
struct KeyringRead {
    KeychainBackend::Outcome outcome = KeychainBackend::Outcome::absent;
    std::optional<Credentials> credentials; // set when the item was found and usable
};
// Reads the item (this may prompt). A found item that is not a usable login reads as absent.
KeyringRead readKeyring(KeychainBackend& keychain);
} // namespace GeminiLogin
