#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// Finds the credential files the providers' own tools leave in the home directory, and the
// account e-mail to label a card with. Every label shown to the user is masked.
namespace Accounts {
// auth*.json and accounts/*.json in $CODEX_HOME, ~/.codex and ~/.config/codex, in that order,
// each location once (compared by lexically normalised path; links are not resolved).
std::vector<std::filesystem::path> codexAuthFiles();

// ~/.claude/.credentials.json and ~/.config/claude/.credentials.json, those that exist (a
// symbolic link only when its target exists).
std::vector<std::filesystem::path> claudeCredentialFiles();

// The first string holding "@" under "email", "email_address", "account_email" or
// "userEmail", searching objects and arrays up to four levels deep.
std::optional<std::string> findEmail(const nlohmann::json& value, int depth = 0);

// The e-mail in a JSON Web Token's payload (base64url, padding optional). The signature is not
// checked: the address is only shown, never trusted.
std::optional<std::string> emailFromJWT(const std::string& token);

// The first character of the local part, then one to eight stars, then "@" and the domain:
// "alice@example.com" gives "a****@example.com". Text without "@", or starting with it, is
// returned as it is.
std::string mask(const std::string& email);
} // namespace Accounts
