#include "core/Environment.h"

#include <map>
#include <memory>
#include <mutex>
#include <pwd.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {
struct Snapshot {
    std::map<std::string, std::string> variables;
    fs::path home;
};

fs::path passwordDatabaseHome() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (found && found->pw_dir && *found->pw_dir)
        return fs::path(found->pw_dir);
    return fs::path("/");
}

std::shared_ptr<const Snapshot> read() {
    auto s = std::make_shared<Snapshot>();
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        const auto eq = entry.find('=');
        if (eq != std::string::npos)
            s->variables.emplace(entry.substr(0, eq), entry.substr(eq + 1));
    }
    auto home = s->variables.find("HOME");
    s->home =
        home != s->variables.end() && !home->second.empty() ? fs::path(home->second) : passwordDatabaseHome();
    return s;
}

// Leaked on purpose: a detached worker may still read it while the process exits.
std::mutex& mutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::shared_ptr<const Snapshot>& stored() {
    static auto* s = new std::shared_ptr<const Snapshot>;
    return *s;
}

std::shared_ptr<const Snapshot> current() {
    std::lock_guard lock(mutex());
    if (!stored())
        stored() = read();
    return stored();
}
} // namespace

void Environment::capture() {
    auto fresh = read();
    std::lock_guard lock(mutex());
    stored() = std::move(fresh);
}

std::optional<std::string> Environment::variable(const std::string& name) {
    auto s = current();
    auto it = s->variables.find(name);
    if (it == s->variables.end())
        return std::nullopt;
    return it->second;
}

std::optional<std::string> Environment::nonEmpty(const std::string& name) {
    auto v = variable(name);
    if (v && v->empty())
        return std::nullopt;
    return v;
}

fs::path Environment::home() {
    return current()->home;
}

fs::path Environment::configHome() {
    if (auto xdg = variable("XDG_CONFIG_HOME"); xdg && xdg->starts_with('/'))
        return fs::path(*xdg);
    return home() / ".config";
}
