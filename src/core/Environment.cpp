#include "core/Environment.h"

#include <map>
#include <mutex>
#include <pthread.h>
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

Snapshot read() {
    Snapshot s;
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        const auto eq = entry.find('=');
        if (eq != std::string::npos)
            s.variables.emplace(entry.substr(0, eq), entry.substr(eq + 1));
    }
    auto home = s.variables.find("HOME");
    s.home = home != s.variables.end() && !home->second.empty() ? fs::path(home->second) : passwordDatabaseHome();
    return s;
}

// Leaked on purpose: a detached worker may still read them while the process exits. Readers copy
// what they need under the lock, so a new snapshot never pulls one away from under them.
std::mutex& mutex() {
    static auto* m = [] {
        auto* created = new std::mutex;
        // Every program started reads the snapshot. A process forked while another thread holds
        // the lock would keep it held for ever: the fork waits until the lock is free, and both
        // sides let it go after.
        ::pthread_atfork([] { mutex().lock(); }, [] { mutex().unlock(); }, [] { mutex().unlock(); });
        return created;
    }();
    return *m;
}
std::optional<Snapshot>& stored() {
    static auto* s = new std::optional<Snapshot>;
    return *s;
}

// The snapshot, taken now if nobody took one yet; call with the lock held.
const Snapshot& current() {
    if (!stored())
        stored() = read();
    return *stored();
}
} // namespace

void Environment::capture() {
    Snapshot fresh = read();
    std::lock_guard lock(mutex());
    stored() = std::move(fresh);
}

std::optional<std::string> Environment::variable(const std::string& name) {
    std::lock_guard lock(mutex());
    const auto& variables = current().variables;
    auto it = variables.find(name);
    if (it == variables.end())
        return std::nullopt;
    return it->second;
}

std::optional<std::string> Environment::nonEmpty(const std::string& name) {
    auto v = variable(name);
    if (v && v->empty())
        return std::nullopt;
    return v;
}

std::vector<std::string> Environment::all() {
    std::lock_guard lock(mutex());
    std::vector<std::string> entries;
    for (const auto& [name, value] : current().variables)
        entries.push_back(name + "=" + value);
    return entries;
}

fs::path Environment::home() {
    std::lock_guard lock(mutex());
    return current().home;
}

fs::path Environment::configHome() {
    if (auto xdg = variable("XDG_CONFIG_HOME"); xdg && xdg->starts_with('/'))
        return fs::path(*xdg);
    return home() / ".config";
}

fs::path Environment::stateHome() {
    if (auto xdg = variable("XDG_STATE_HOME"); xdg && xdg->starts_with('/'))
        return fs::path(*xdg);
    return home() / ".local" / "state";
}
