#pragma once
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

// The account e-mail that labels a card, found in a provider's files or tokens. Every label
// shown to the user is masked.
namespace AccountEmail {
// The first string holding "@" under "email", "email_address", "account_email" or
// "userEmail", searching objects and arrays up to four levels deep.
std::optional<std::string> find(const nlohmann::json& value, int depth = 0);

// The e-mail in a JSON Web Token's payload (base64url, padding optional). The signature is not
// checked: the address is only shown, never trusted.
std::optional<std::string> fromJWT(const std::string& token);

// The first character of the local part, then one to eight stars, then "@" and the domain:
// "alice@example.com" gives "a****@example.com". Text without "@", or starting with it, is
// returned as it is.
std::string mask(const std::string& email);
} // namespace AccountEmail
