#include "core/Prefs.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/Base64.h"
#include "core/Environment.h"
#include "core/Posix.h"
#include "core/UsageJSON.h"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {
// Data values are kept apart from strings so that typed reads keep their meaning.
constexpr const char* kDataTag = "$data";
constexpr size_t kMaxNesting = 64;

// Process-wide state is never destroyed: a fetch still running on a worker thread when the
// process exits may use it while static destructors run.
std::mutex& mutex = *new std::mutex;
json& registered = *new json(json::object());

// Identity, size and change times of the file a snapshot was read from.
struct Stamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    bool operator==(const Stamp& o) const {
        return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
               modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec &&
               changed.tv_nsec == o.changed.tv_nsec;
    }
};

Stamp stampOf(const struct stat& st) { return Stamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim}; }

// Parsed file, reused while the file on disk is the same: a lookup costs one stat() unless the
// file changed. Timestamps advance in ticks (whole seconds on some file systems) and an atomic
// replace may reuse the inode number just freed, so a stamp newer than Prefs::kSettleSeconds is
// not trusted: until then every lookup reads the bytes again and compares them, and a reader
// always sees another process's write at once.
struct Snapshot {
    fs::path path;
    bool exists = false;
    std::optional<Stamp> stamp; // set when a lookup may trust it
    std::string text;
    json values = json::object();
    bool corrupt = false;    // read whole, but not a JSON object: kept aside by the next write
    bool unreadable = false; // could not be read (permissions, descriptors, I/O, not a file, too large): left alone
    std::string problem;     // why it could not be read
};
Snapshot& cached = *new Snapshot;

// Whether a change at `st`'s times may still be followed by one the stamp cannot tell apart.
bool settled(const struct stat& st) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    auto seconds = [](const timespec& t) { return double(t.tv_sec) + double(t.tv_nsec) / 1e9; };
    const double newest = std::max(seconds(st.st_mtim), seconds(st.st_ctim));
    return seconds(now) - newest > Prefs::kSettleSeconds;
}

// Reads the rest of `fd` into `out`: 0, EFBIG when it holds more than `limit` bytes, or the
// read's errno value.
int readAtMost(int fd, std::string& out, size_t limit) {
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return 0;
        if (out.size() + size_t(n) > limit)
            return EFBIG;
        out.append(buf, size_t(n));
    }
}

std::string tooLarge() { return "larger than " + std::to_string(Prefs::kMaxFileBytes / (1024 * 1024)) + " MiB"; }

// Brings `cached` up to date with the file at `path`. Caller holds `mutex`.
// Only content that was read whole and does not parse counts as corrupt. Any failure to read
// says nothing about the content: the file then reads as empty and no write may touch it, since
// a passing error (out of descriptors, EIO) must never cost the user a healthy file. A file
// larger than kMaxFileBytes is not ours to parse and counts as unreadable, not corrupt: it is
// never set aside, and never read.
void refresh(const fs::path& path) {
    if (cached.path == path && !cached.unreadable) {
        struct stat st{};
        if (::stat(path.c_str(), &st) == 0) {
            if (cached.exists && cached.stamp && S_ISREG(st.st_mode) && stampOf(st) == *cached.stamp)
                return;
        } else if ((errno == ENOENT || errno == ENOTDIR) && !cached.exists) {
            return;
        }
    }
    auto unreadable = [&](std::string why) {
        cached = Snapshot{};
        cached.path = path;
        cached.unreadable = true;
        cached.problem = std::move(why);
    };
    // Non-blocking, so that a FIFO in the file's place cannot hang the reader.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            cached = Snapshot{};
            cached.path = path;
            return;
        }
        return unreadable(std::strerror(errno));
    }
    struct stat st{};
    std::string text;
    std::string why;
    if (::fstat(fd, &st) != 0)
        why = std::strerror(errno);
    else if (!S_ISREG(st.st_mode))
        why = "not a regular file";
    else if (uint64_t(st.st_size) > Prefs::kMaxFileBytes)
        why = tooLarge();
    else if (const int err = readAtMost(fd, text, Prefs::kMaxFileBytes); err != 0)
        why = err == EFBIG ? tooLarge() : std::string(std::strerror(err));
    else if (text.size() < size_t(st.st_size))
        why = "shorter than its size";
    ::close(fd);
    if (!why.empty())
        return unreadable(std::move(why));
    const std::optional<Stamp> stamp = settled(st) ? std::optional(stampOf(st)) : std::nullopt;
    if (cached.path == path && cached.exists && !cached.corrupt && !cached.unreadable && cached.text == text) {
        cached.stamp = stamp;
        return;
    }
    Snapshot s;
    s.path = path;
    s.exists = true;
    s.stamp = stamp;
    json j = json::parse(text, nullptr, false);
    // Writers copy and print the whole document, both recursively: a file nested far deeper than
    // anything stored here would crash them, so it counts as corrupt.
    if (j.is_discarded() || !j.is_object() || UsageJSON::nestedDeeperThan(j, kMaxNesting))
        s.corrupt = true;
    else
        s.values = std::move(j);
    s.text = std::move(text);
    cached = std::move(s);
}

std::optional<json> lookup(const std::string& key) {
    std::lock_guard lock(mutex);
    refresh(Prefs::filePath());
    auto it = cached.values.find(key);
    if (it != cached.values.end())
        return *it;
    auto r = registered.find(key);
    if (r != registered.end())
        return *r;
    return std::nullopt;
}

// Renames without replacing an existing target: 0, EEXIST or another errno value.
int renameNoReplace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    int err = errno;
    if (err != EINVAL && err != ENOSYS && err != ENOTSUP)
        return err;
    // File systems without the flag: check, then rename (writers hold the lock file).
    struct stat st{};
    if (::lstat(to.c_str(), &st) == 0)
        return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// The file a write replaces: `path` itself, or the end of its chain of symbolic links, so that a
// link (a dotfiles folder, say) stays a link and its target gets the new content. The end of a
// dangling link is returned as well: the user pointed the store there, so it is created there.
// nullopt for a loop or a chain that cannot be read.
std::optional<fs::path> writeTarget(const fs::path& path) {
    fs::path p = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st{};
        if (::lstat(p.c_str(), &st) != 0)
            return errno == ENOENT ? std::optional(p) : std::nullopt;
        if (!S_ISLNK(st.st_mode))
            return p;
        std::error_code ec;
        fs::path next = fs::read_symlink(p, ec);
        if (ec)
            return std::nullopt;
        p = next.is_absolute() ? next : p.parent_path() / next;
    }
    return std::nullopt;
}

// Applies one change under the cross-process lock: re-read, change, write a temporary file beside
// the target, fsync, rename over the target. A corrupt file is moved aside first, never
// overwritten; a file that could not be read is never written.
// The lock stays beside the store's own path, where every process of ours looks for it, and out
// of the user's folder when the store is a link.
bool mutate(const std::function<void(json&)>& change) {
    std::lock_guard lock(mutex);
    fs::path path = Prefs::filePath();
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    fs::path lockPath = path;
    lockPath += ".lock";
    int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd < 0)
        return false;
    while (::flock(lockFd, LOCK_EX) != 0 && errno == EINTR) {
    }
    bool ok = false;
    do {
        refresh(path);
        if (cached.unreadable)
            break;
        const std::optional<fs::path> target = writeTarget(path);
        if (!target)
            break;
        if (cached.corrupt) {
            auto stamp =
                std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                    .count();
            // Never replace an earlier set-aside copy: a counter makes the name unique.
            bool movedAside = false;
            for (int n = 0; n < 1000 && !movedAside; ++n) {
                // Appended piece by piece: GCC 12 at -O3 reports a false -Wrestrict on
                // `"literal" + std::string` here (GCC bug 105329).
                fs::path aside = *target;
                aside += ".corrupt-";
                aside += std::to_string(stamp);
                aside += '-';
                aside += std::to_string(::getpid());
                if (n > 0) {
                    aside += '-';
                    aside += std::to_string(n);
                }
                int err = renameNoReplace(*target, aside);
                if (err == 0)
                    movedAside = true;
                else if (err != EEXIST)
                    break;
            }
            if (!movedAside)
                break;
            cached = Snapshot{};
            cached.path = path;
        }
        json values = cached.values;
        change(values);
        std::string text = values.dump(1, '\t', false, json::error_handler_t::replace);
        text += '\n';
        fs::path tmp = *target;
        tmp += ".tmp-" + std::to_string(::getpid());
        int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            break;
        bool written = Posix::writeAll(fd, text) && ::fsync(fd) == 0;
        ::close(fd);
        if (!written || ::rename(tmp.c_str(), target->c_str()) != 0) {
            ::unlink(tmp.c_str());
            break;
        }
        int dirFd = ::open(target->parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd >= 0) {
            ::fsync(dirFd);
            ::close(dirFd);
        }
        refresh(path);
        ok = true;
    } while (false);
    ::flock(lockFd, LOCK_UN);
    ::close(lockFd);
    return ok;
}

// A stored integer that fits 64 bits signed.
std::optional<int64_t> asInt64(const json& v) {
    if (!v.is_number_integer())
        return std::nullopt;
    if (v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(INT64_MAX))
        return std::nullopt;
    return v.get<int64_t>();
}

bool set(const std::string& key, json value) {
    return mutate([&](json& v) { v[key] = std::move(value); });
}
} // namespace

fs::path Prefs::filePath() { return Environment::configHome() / "gaugelet" / "defaults.json"; }

void Prefs::registerDefaults() {
    std::lock_guard lock(mutex);
    registered[Keys::launchAtLogin] = true;
    registered[Keys::autoUpdate] = true;
    registered[Keys::refreshIntervalMinutes] = 15;
    registered[Keys::claudeKeychainConsent] = false;
    registered[Keys::notifyOnReset] = false;
}

bool Prefs::boolean(const std::string& key) {
    auto v = lookup(key);
    if (!v)
        return false;
    if (v->is_boolean())
        return v->get<bool>();
    if (v->is_number_integer())
        return v->get<int64_t>() != 0;
    return false;
}

int64_t Prefs::integer(const std::string& key) {
    auto v = lookup(key);
    if (!v)
        return 0;
    if (v->is_number_integer())
        return asInt64(*v).value_or(0);
    if (v->is_boolean())
        return v->get<bool>() ? 1 : 0;
    return 0;
}

std::optional<std::string> Prefs::string(const std::string& key) {
    auto v = lookup(key);
    if (v && v->is_string())
        return v->get<std::string>();
    return std::nullopt;
}

std::optional<std::string> Prefs::data(const std::string& key) {
    auto v = lookup(key);
    if (!v || !v->is_object() || v->size() != 1)
        return std::nullopt;
    auto it = v->find(kDataTag);
    if (it == v->end() || !it->is_string())
        return std::nullopt;
    return Base64::decode(it->get<std::string>());
}

std::optional<json> Prefs::dictionary(const std::string& key) {
    auto v = lookup(key);
    if (!v || !v->is_object() || v->contains(kDataTag))
        return std::nullopt;
    return v;
}

bool Prefs::contains(const std::string& key) {
    std::lock_guard lock(mutex);
    refresh(filePath());
    return cached.values.contains(key);
}

bool Prefs::setBool(const std::string& key, bool value) { return set(key, value); }
bool Prefs::setInteger(const std::string& key, int64_t value) { return set(key, value); }
bool Prefs::setString(const std::string& key, const std::string& value) { return set(key, value); }
bool Prefs::setData(const std::string& key, const std::string& bytes) {
    return set(key, json{{kDataTag, Base64::encode(bytes)}});
}
bool Prefs::setDictionary(const std::string& key, const json& object) {
    if (!object.is_object() || object.contains(kDataTag))
        return false;
    return set(key, object);
}
bool Prefs::remove(const std::string& key) {
    return mutate([&](json& v) { v.erase(key); });
}

std::optional<std::string> Prefs::readProblem() {
    std::lock_guard lock(mutex);
    refresh(filePath());
    if (!cached.unreadable)
        return std::nullopt;
    return cached.problem;
}

std::optional<json> Prefs::storedValue(const std::string& key) {
    std::lock_guard lock(mutex);
    refresh(filePath());
    auto it = cached.values.find(key);
    if (it == cached.values.end())
        return std::nullopt;
    return *it;
}

bool Prefs::restoreValue(const std::string& key, const std::optional<json>& value) {
    if (!value)
        return remove(key);
    return set(key, *value);
}

bool Prefs::updateDictionary(const std::string& key,
                             const std::function<json(const std::optional<json>& stored)>& change) {
    return mutate([&](json& values) {
        std::optional<json> stored;
        auto it = values.find(key);
        if (it != values.end() && it->is_object() && !it->contains(kDataTag))
            stored = *it;
        values[key] = change(stored);
    });
}
