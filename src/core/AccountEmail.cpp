#include "core/AccountEmail.h"

#include <algorithm>

#include "core/Base64.h"
#include "core/Utf8.h"

using nlohmann::json;

namespace {
std::optional<std::string> addressUnder(const json& object, const char* key) {
    auto it = object.find(key);
    if (it != object.end() && it->is_string()) {
        const auto& s = it->get_ref<const std::string&>();
        if (s.find('@') != std::string::npos)
            return s;
    }
    return std::nullopt;
}
} // namespace

std::optional<std::string> AccountEmail::find(const json& value, int depth) {
    if (depth > 3)
        return std::nullopt;
    if (value.is_object()) {
        for (const char* key : {"email", "email_address", "account_email", "userEmail"}) {
            if (auto e = addressUnder(value, key))
                return e;
        }
        for (const auto& child : value) {
            if (auto e = find(child, depth + 1))
                return e;
        }
        return std::nullopt;
    }
    if (value.is_array()) {
        for (const auto& child : value) {
            if (auto e = find(child, depth + 1))
                return e;
        }
    }
    return std::nullopt;
}

std::optional<std::string> AccountEmail::fromJWT(const std::string& token) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start <= token.size()) {
        size_t dot = token.find('.', start);
        if (dot == std::string::npos)
            dot = token.size();
        if (dot > start)
            pieces.push_back(token.substr(start, dot - start));
        start = dot + 1;
    }
    if (pieces.size() < 2)
        return std::nullopt;
    std::string payload = pieces[1];
    std::replace(payload.begin(), payload.end(), '-', '+');
    std::replace(payload.begin(), payload.end(), '_', '/');
    while (payload.size() % 4 != 0)
        payload.push_back('=');
    auto bytes = Base64::decode(payload);
    if (!bytes)
        return std::nullopt;
    json object = json::parse(bytes->begin(), bytes->end(), nullptr, false);
    if (!object.is_object())
        return std::nullopt;
    for (const char* key : {"email", "preferred_username", "sub_email"}) {
        if (auto e = addressUnder(object, key))
            return e;
    }
    for (const auto& child : object) {
        if (child.is_object()) {
            if (auto e = addressUnder(child, "email"))
                return e;
        }
    }
    return std::nullopt;
}

std::string AccountEmail::mask(const std::string& email) {
    size_t at = email.find('@');
    if (at == std::string::npos || at == 0)
        return email;
    auto characters = Utf8::characters(std::string_view(email).substr(0, at));
    size_t n = characters.size();
    size_t stars = std::min<size_t>(std::max<size_t>(n > 0 ? n - 1 : 0, 1), 8);
    return std::string(characters.front()) + std::string(stars, '*') + email.substr(at);
}
