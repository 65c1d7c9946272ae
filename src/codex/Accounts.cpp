#include "codex/Accounts.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "core/Environment.h"

namespace fs = std::filesystem;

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
