#include "Accounts.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "core/Base64.h"
#include "core/Environment.h"
#include "core/Utf8.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {
bool startsWith(const std::string& s, std::string_view p) {
    return s.size() >= p.size() && s.compare(0, p.size(), p) == 0;
}
bool endsWith(const std::string& s, std::string_view p) {
    return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}

// The entry names of a directory (without "." and ".."), sorted by code point; nothing when it
// cannot be listed.
std::optional<std::vector<std::string>> listNames(const fs::path& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return std::nullopt;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..")
            names.push_back(std::move(name));
    }
    ::closedir(d);
    // Byte order of UTF-8 is code point order.
    std::sort(names.begin(), names.end());
    return names;
}

fs::path standardised(const fs::path& p) {
    std::error_code ec;
    fs::path abs = p.is_absolute() ? p : fs::absolute(p, ec);
    if (ec)
        abs = p;
    return abs.lexically_normal();
}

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

std::vector<fs::path> Accounts::codexAuthFiles() {
    std::vector<fs::path> bases;
    if (auto env = Environment::nonEmpty("CODEX_HOME"))
        bases.emplace_back(*env);
    const fs::path home = Environment::home();
    bases.push_back(home / ".codex");
    bases.push_back(home / ".config" / "codex");

    std::vector<fs::path> found;
    for (const auto& base : bases) {
        auto names = listNames(base);
        if (!names)
            continue;
        for (const auto& name : *names) {
            if (startsWith(name, "auth") && endsWith(name, ".json"))
                found.push_back(base / name);
        }
        if (auto accounts = listNames(base / "accounts")) {
            for (const auto& name : *accounts) {
                // Hidden names (editor locks and the like) are not accounts.
                if (name[0] != '.' && endsWith(name, ".json"))
                    found.push_back(base / "accounts" / name);
            }
        }
    }

    std::vector<fs::path> unique;
    std::set<std::string> seen;
    for (auto& p : found) {
        if (seen.insert(standardised(p).string()).second)
            unique.push_back(std::move(p));
    }
    return unique;
}

std::vector<fs::path> Accounts::claudeCredentialFiles() {
    const fs::path home = Environment::home();
    std::vector<fs::path> out;
    for (fs::path p : {home / ".claude" / ".credentials.json", home / ".config" / "claude" / ".credentials.json"}) {
        // A symbolic link counts only when its target exists: a dangling one holds no credential.
        struct stat st;
        if (::lstat(p.c_str(), &st) == 0 && (!S_ISLNK(st.st_mode) || ::stat(p.c_str(), &st) == 0))
            out.push_back(std::move(p));
    }
    return out;
}

std::optional<std::string> Accounts::findEmail(const json& value, int depth) {
    if (depth > 3)
        return std::nullopt;
    if (value.is_object()) {
        for (const char* key : {"email", "email_address", "account_email", "userEmail"}) {
            if (auto e = addressUnder(value, key))
                return e;
        }
        for (const auto& child : value) {
            if (auto e = findEmail(child, depth + 1))
                return e;
        }
        return std::nullopt;
    }
    if (value.is_array()) {
        for (const auto& child : value) {
            if (auto e = findEmail(child, depth + 1))
                return e;
        }
    }
    return std::nullopt;
}

std::optional<std::string> Accounts::emailFromJWT(const std::string& token) {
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

std::string Accounts::mask(const std::string& email) {
    size_t at = email.find('@');
    if (at == std::string::npos || at == 0)
        return email;
    auto characters = Utf8::characters(std::string_view(email).substr(0, at));
    size_t n = characters.size();
    size_t stars = std::min<size_t>(std::max<size_t>(n > 0 ? n - 1 : 0, 1), 8);
    return std::string(characters.front()) + std::string(stars, '*') + email.substr(at);
}
