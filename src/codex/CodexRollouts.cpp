#include "CodexRollouts.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/Clock.h"
#include "core/Dates.h"
#include "core/Environment.h"
#include "core/UsageJSON.h"
#include "core/Utf8.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {
constexpr size_t kMaxFiles = 20;
constexpr size_t kTailBytes = 262144;
constexpr std::string_view kMarker = "\"rate_limits\"";
constexpr const char* kWindowKeys[] = {"primary", "secondary", "primary_window", "secondary_window"};

struct Candidate {
    std::string path;
    struct timespec mtime;
};

bool newer(const Candidate& a, const Candidate& b) {
    if (a.mtime.tv_sec != b.mtime.tv_sec)
        return a.mtime.tv_sec > b.mtime.tv_sec;
    return a.mtime.tv_nsec > b.mtime.tv_nsec;
}

bool isCandidateName(const char* name, size_t len) { return len > 6 && std::memcmp(name + len - 6, ".jsonl", 6) == 0; }

// Walks `root` at every depth with readdir and fstatat only: hidden names are skipped, no
// symbolic link below the root is entered, and only the files named *.jsonl are stat'ed.
void walk(const std::string& root, std::vector<Candidate>& out) {
    std::vector<std::string> pending{root};
    bool isRoot = true;
    while (!pending.empty()) {
        std::string dirPath = std::move(pending.back());
        pending.pop_back();
        // The sub-directory itself may be a link the user made; nothing below it is followed.
        int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (isRoot ? 0 : O_NOFOLLOW);
        isRoot = false;
        int fd = ::open(dirPath.c_str(), flags);
        if (fd < 0)
            continue;
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            continue;
        }
        std::vector<std::string> subdirs;
        while (dirent* e = ::readdir(dir)) {
            const char* name = e->d_name;
            if (name[0] == '.')
                continue;
            size_t len = std::strlen(name);
            unsigned char type = e->d_type;
            if (type == DT_UNKNOWN) {
                struct stat st;
                if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
            }
            if (type == DT_DIR) {
                subdirs.push_back(dirPath + "/" + name);
                continue;
            }
            if (!isCandidateName(name, len))
                continue;
            Candidate c{dirPath + "/" + name, {}};
            struct stat st;
            if (::fstatat(fd, name, &st, 0) == 0 || ::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                c.mtime = st.st_mtim;
            } else {
                c.mtime.tv_sec = INT64_MIN; // unreadable: the oldest possible
                c.mtime.tv_nsec = 0;
            }
            out.push_back(std::move(c));
        }
        ::closedir(dir);
        // Depth first, in the order the entries were listed.
        for (auto it = subdirs.rbegin(); it != subdirs.rend(); ++it)
            pending.push_back(std::move(*it));
    }
}
} // namespace

fs::path CodexRollouts::defaultBase() {
    if (auto env = Environment::nonEmpty("CODEX_HOME"))
        return fs::path(*env);
    return Environment::home() / ".codex";
}

std::optional<std::string> CodexRollouts::readTail(const fs::path& file, size_t maxBytes) {
    // Non-blocking open so that a FIFO with a matching name cannot stall the reader.
    int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string bytes;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        off_t size = ::lseek(fd, 0, SEEK_END);
        if (size < 0)
            size = 0;
        off_t start = static_cast<size_t>(size) > maxBytes ? size - static_cast<off_t>(maxBytes) : 0;
        ::lseek(fd, start, SEEK_SET);
        bytes.resize(maxBytes);
        size_t got = 0;
        while (got < maxBytes) {
            ssize_t n = ::read(fd, bytes.data() + got, maxBytes - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                got = 0;
                break;
            }
            if (n == 0)
                break;
            got += static_cast<size_t>(n);
        }
        bytes.resize(got);
    }
    ::close(fd);
    if (bytes.empty())
        return std::nullopt;
    return Utf8::lossy(bytes);
}

std::optional<ProviderStatus> CodexRollouts::snapshot(const fs::path& file, TimePoint mtime) {
    auto text = readTail(file, kTailBytes);
    if (!text)
        return std::nullopt;
    std::string_view all(*text);
    size_t end = all.size();
    while (end > 0) {
        size_t nl = all.rfind('\n', end - 1);
        size_t begin = nl == std::string_view::npos ? 0 : nl + 1;
        std::string_view line = all.substr(begin, end - begin);
        end = nl == std::string_view::npos ? 0 : nl;
        if (line.empty() || line.find(kMarker) == std::string_view::npos)
            continue;
        json value = json::parse(line.begin(), line.end(), nullptr, false);
        if (!value.is_object() && !value.is_array())
            continue;
        const json* limits = UsageJSON::findDict("rate_limits", value);
        if (!limits)
            continue;

        // This line decides the file.
        const TimePoint now = Clock::now();
        std::vector<LimitWindow> windows;
        for (const char* key : kWindowKeys) {
            auto it = limits->find(key);
            if (it == limits->end() || !it->is_object())
                continue;
            auto w = UsageJSON::window(*it, mtime, "codex.general");
            if (w && !(w->resetsAt && *w->resetsAt < now))
                windows.push_back(std::move(*w));
        }
        if (windows.empty())
            return std::nullopt;
        std::stable_sort(windows.begin(), windows.end(), [](const LimitWindow& a, const LimitWindow& b) {
            return a.windowMinutes.value_or(0) < b.windowMinutes.value_or(0);
        });

        ProviderStatus status;
        status.providerID = "codex";
        status.accountID = "";
        status.groups.push_back(LimitGroup{std::nullopt, std::move(windows)});
        auto plan = limits->find("plan_type");
        if (plan != limits->end() && plan->is_string())
            status.planType = plan->get<std::string>();
        status.source = StatusSource::localSnapshot;
        status.lastUpdated = mtime;
        status.state = ConnectionState::ok;
        return status;
    }
    return std::nullopt;
}

std::optional<ProviderStatus> CodexRollouts::latestSnapshot(const fs::path& baseDir) {
    std::vector<Candidate> candidates;
    const std::string base = baseDir.string();
    for (const char* sub : {"sessions", "archived_sessions"})
        walk(base + "/" + sub, candidates);
    size_t count = std::min(kMaxFiles, candidates.size());
    // Only the newest `count` need ordering; partial sorting keeps the walk the dominant cost.
    // The index breaks ties so that equal times keep the order of discovery.
    std::vector<size_t> order(candidates.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(count), order.end(),
                      [&](size_t a, size_t b) {
                          if (newer(candidates[a], candidates[b]))
                              return true;
                          if (newer(candidates[b], candidates[a]))
                              return false;
                          return a < b;
                      });
    for (size_t i = 0; i < count; ++i) {
        const Candidate& c = candidates[order[i]];
        if (auto status = snapshot(c.path, Dates::fromTimespec(c.mtime)))
            return status;
    }
    return std::nullopt;
}
