#include "store/ReadingsLog.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/Dates.h"
#include "core/Environment.h"
#include "core/Posix.h"
#include "core/SerialWorker.h"
#include "core/StoredJSON.h"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {
// Holds the lock file of `path` for its lifetime: exclusive for writers, shared for readers. A
// reader never creates it (the status line writes nothing): without one, no writer ever ran.
class FileLock {
public:
    FileLock(const fs::path& path, bool exclusive) {
        fs::path lockPath = path;
        lockPath += ".lock";
        fd_ = exclusive ? ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)
                        : ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0)
            return;
        while (::flock(fd_, exclusive ? LOCK_EX : LOCK_SH) != 0) {
            if (errno != EINTR) {
                ::close(fd_);
                fd_ = -1;
                return;
            }
        }
    }
    ~FileLock() {
        if (fd_ >= 0)
            ::close(fd_); // closing releases the lock
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

bool ensureFolder(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    return fs::is_directory(path.parent_path(), ec);
}

// Reads the last `limit` bytes of the file, or all of it when smaller.
std::optional<std::string> readTail(const fs::path& path, uint64_t limit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    const uint64_t size = uint64_t(st.st_size);
    const off_t from = off_t(size > limit ? size - limit : 0);
    std::string text;
    text.resize(size_t(size - uint64_t(from)));
    size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::pread(fd, text.data() + got, text.size() - got, from + off_t(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += size_t(n);
    }
    ::close(fd);
    text.resize(got);
    // Started mid-file: the first line is only a part of one.
    if (from > 0) {
        const auto nl = text.find('\n');
        text.erase(0, nl == std::string::npos ? text.size() : nl + 1);
    }
    return text;
}

std::vector<ReadingsLog::Entry> parse(const std::string& text) {
    std::vector<ReadingsLog::Entry> out;
    size_t pos = 0;
    for (;;) {
        const size_t nl = text.find('\n', pos);
        // A last line without its newline was cut short while it was written.
        if (nl == std::string::npos)
            break;
        if (auto e = ReadingsLog::decodeLine(std::string_view(text).substr(pos, nl - pos)))
            out.push_back(std::move(*e));
        pos = nl + 1;
    }
    return out;
}

double unixSeconds(ReadingsLog::TimePoint t) { return Dates::toUnixSeconds(t); }

// The rules of what is kept, for the file and the memory alike, with times in Unix seconds, from
// `reference`: the clock, or the newest reading when the clock runs ahead of them all (see
// compacted()). Whether a reading taken at `t` is kept at all, and the thinning slot it shares
// with others of its window (none while in full detail).
double keptReference(double now, std::optional<double> newest) { return newest ? std::min(now, *newest) : now; }
bool withinKeptSpan(double t, double reference) { return t >= reference - ReadingsLog::kKeepSeconds; }
std::optional<int64_t> thinningSlot(double t, double reference) {
    if (t >= reference - ReadingsLog::kFullDetailSeconds)
        return std::nullopt;
    return int64_t(std::floor(t / ReadingsLog::kThinSlotSeconds));
}

std::vector<ReadingsLog::Entry> entriesOf(const std::vector<ProviderStatus>& statuses, ReadingsLog::TimePoint now) {
    std::vector<ReadingsLog::Entry> out;
    for (const auto& s : statuses)
        for (const auto& g : s.groups)
            for (const auto& w : g.windows)
                if (w.usedPercent && std::isfinite(*w.usedPercent))
                    out.push_back({w.id, ReadingsLog::readingOf(s, w, now)});
    return out;
}

// The same reading: a figure already known, for the same window and date.
bool sameReading(const Forecast::Reading& a, const Forecast::Reading& b) {
    return a.at == b.at && a.percent == b.percent;
}
struct ReadingOrder {
    bool operator()(const ReadingsLog::Entry& a, const ReadingsLog::Entry& b) const {
        return std::tie(a.windowID, a.reading.at, a.reading.percent) <
               std::tie(b.windowID, b.reading.at, b.reading.percent);
    }
};
using ReadingSet = std::set<ReadingsLog::Entry, ReadingOrder>;

bool contains(const std::vector<Forecast::Reading>& list, const Forecast::Reading& r) {
    auto it = std::lower_bound(list.begin(), list.end(), r.at,
                               [](const Forecast::Reading& x, ReadingsLog::TimePoint t) { return x.at < t; });
    for (; it != list.end() && it->at == r.at; ++it)
        if (sameReading(*it, r))
            return true;
    return false;
}
} // namespace

struct ReadingsLog::State {
    fs::path path;

    mutable std::mutex mutex;
    std::map<std::string, std::vector<Forecast::Reading>> memory;
    std::optional<TimePoint> lastCompaction; // by this process, of the file and of `memory`
    // Readings added before the file was read that it turned out to hold; their appends skip them.
    ReadingSet onFileBeforeLoad;

    // Kept in time order for the readers, even when the clock went back. Caller holds `mutex`.
    void insert(const Entry& e) {
        auto& list = memory[e.windowID];
        list.push_back(e.reading);
        if (list.size() >= 2 && list[list.size() - 2].at > list.back().at)
            std::stable_sort(list.begin(), list.end(),
                             [](const Forecast::Reading& a, const Forecast::Reading& b) { return a.at < b.at; });
    }

    void replaceMemory(const std::vector<Entry>& entries) {
        std::map<std::string, std::vector<Forecast::Reading>> next;
        for (const auto& e : entries)
            next[e.windowID].push_back(e.reading);
        memory = std::move(next);
    }

    // The file's rules without the size bound, in one pass per window: quick enough to hold the
    // lock that the interface waits on.
    void trimMemory(TimePoint now) {
        std::optional<double> newest;
        for (const auto& [id, list] : memory)
            if (!list.empty())
                newest = std::max(newest.value_or(-INFINITY), unixSeconds(list.back().at));
        const double n = keptReference(unixSeconds(now), newest);
        for (auto it = memory.begin(); it != memory.end();) {
            auto& list = it->second;
            std::vector<Forecast::Reading> kept;
            std::optional<int64_t> slotAfter; // the slot of the reading kept just after
            for (auto r = list.rbegin(); r != list.rend(); ++r) {
                const double t = unixSeconds(r->at);
                if (!withinKeptSpan(t, n))
                    continue;
                if (const auto slot = thinningSlot(t, n)) {
                    if (slotAfter == slot)
                        continue;
                    slotAfter = slot;
                }
                kept.push_back(std::move(*r));
            }
            std::reverse(kept.begin(), kept.end());
            if (kept.empty()) {
                it = memory.erase(it);
            } else {
                list = std::move(kept);
                ++it;
            }
        }
    }

    std::vector<Entry> memoryEntries() const {
        std::vector<Entry> out;
        for (const auto& [id, list] : memory)
            for (const auto& r : list)
                out.push_back({id, r});
        std::stable_sort(out.begin(), out.end(),
                         [](const Entry& a, const Entry& b) { return a.reading.at < b.reading.at; });
        return out;
    }
    // Last, so that it is destroyed first: its queued jobs use the fields above.
    std::unique_ptr<SerialWorker> worker;
};

fs::path ReadingsLog::defaultPath() { return Environment::stateHome() / "gaugelet" / "readings.jsonl"; }

std::string ReadingsLog::encodeLine(const Entry& e) {
    json o = {{"window", e.windowID},
              {"at", Dates::toReferenceSeconds(e.reading.at)},
              {"percent", std::isfinite(e.reading.percent) ? e.reading.percent : 0.0}};
    if (e.reading.resetsAt)
        o["resetsAt"] = Dates::toReferenceSeconds(*e.reading.resetsAt);
    o["source"] = e.reading.source;
    return o.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<ReadingsLog::Entry> ReadingsLog::decodeLine(std::string_view line) {
    if (line.empty() || line.size() > kMaxLineBytes)
        return std::nullopt;
    json o = json::parse(line, nullptr, false);
    if (o.is_discarded() || !o.is_object())
        return std::nullopt;
    Entry e;
    auto at = o.find("at");
    auto percent = o.find("percent");
    if (!StoredJSON::string(o, "window", e.windowID) || e.windowID.empty() || at == o.end() ||
        !StoredJSON::date(*at, e.reading.at) || percent == o.end() || !percent->is_number() ||
        !StoredJSON::optDate(o, "resetsAt", e.reading.resetsAt) || !StoredJSON::string(o, "source", e.reading.source))
        return std::nullopt;
    e.reading.percent = percent->get<double>();
    if (!std::isfinite(e.reading.percent))
        return std::nullopt;
    return e;
}

std::vector<ReadingsLog::Entry> ReadingsLog::compacted(std::vector<Entry> entries, TimePoint now) {
    std::optional<double> newest;
    for (const auto& e : entries)
        newest = std::max(newest.value_or(-INFINITY), unixSeconds(e.reading.at));
    const double n = keptReference(unixSeconds(now), newest);
    std::erase_if(entries, [&](const Entry& e) { return !withinKeptSpan(unixSeconds(e.reading.at), n); });
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.reading.at < b.reading.at; });
    // Older days: the last reading of each window in each slot. Walking from the newest, the
    // first one met in a slot is the one kept.
    std::set<std::pair<std::string, int64_t>> slots;
    std::vector<Entry> kept;
    size_t bytes = 0;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        const auto slot = thinningSlot(unixSeconds(it->reading.at), n);
        if (slot && !slots.insert({it->windowID, *slot}).second)
            continue;
        bytes += encodeLine(*it).size() + 1;
        if (bytes > kMaxFileBytes)
            break;
        kept.push_back(std::move(*it));
    }
    std::reverse(kept.begin(), kept.end());
    return kept;
}

bool ReadingsLog::appendToFile(const fs::path& path, const std::vector<Entry>& entries) {
    if (entries.empty())
        return true;
    if (!ensureFolder(path))
        return false;
    FileLock lock(path, true);
    if (!lock.held())
        return false;
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0)
        return false;
    std::string text;
    // A line left without its newline by a writer that died: ours starts on a line of its own.
    struct stat st{};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
        const int rd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        char last = '\n';
        if (rd >= 0) {
            if (::pread(rd, &last, 1, st.st_size - 1) != 1)
                last = '\n';
            ::close(rd);
        }
        if (last != '\n')
            text += '\n';
    }
    for (const auto& e : entries)
        text += encodeLine(e) + '\n';
    const bool ok = Posix::writeAll(fd, text);
    ::close(fd);
    return ok;
}

std::vector<ReadingsLog::Entry> ReadingsLog::readFile(const fs::path& path) {
    FileLock lock(path, false);
    // Twice the bound leaves room for what was appended since the last compaction.
    auto text = readTail(path, 2 * kMaxFileBytes);
    return text ? parse(*text) : std::vector<Entry>{};
}

std::vector<ReadingsLog::Entry> ReadingsLog::compactFile(const fs::path& path, TimePoint now) {
    if (!ensureFolder(path))
        return {};
    FileLock lock(path, true);
    auto text = readTail(path, 2 * kMaxFileBytes);
    if (!text)
        return {};
    std::vector<Entry> kept = compacted(parse(*text), now);
    if (!lock.held())
        return kept;
    std::string out;
    for (const auto& e : kept)
        out += encodeLine(e) + '\n';
    if (out == *text)
        return kept;
    fs::path temp = path;
    temp += ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return kept;
    const bool ok = Posix::writeAll(fd, out) && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0)
        ::unlink(temp.c_str());
    return kept;
}

Forecast::Reading ReadingsLog::readingOf(const ProviderStatus& status, const LimitWindow& window, TimePoint now) {
    TimePoint at = window.readAt.value_or(status.lastUpdated);
    if (at == TimePoint{} || at > now)
        at = now;
    return {at, window.usedPercent.value_or(0), window.resetsAt, toString(status.source)};
}

std::vector<Forecast::Reading> ReadingsLog::seriesOf(const std::vector<Entry>& entries, const std::string& windowID) {
    std::vector<Forecast::Reading> out;
    for (const auto& e : entries)
        if (e.windowID == windowID)
            out.push_back(e.reading);
    return out;
}

ReadingsLog::ReadingsLog(fs::path path, TimePoint now, std::function<bool(std::function<void()>)> startWorker)
    : state_(std::make_shared<State>()) {
    state_->path = std::move(path);
    state_->worker = std::make_unique<SerialWorker>(std::move(startWorker));
    if (state_->path.empty())
        return;
    state_->worker->post([s = state_.get(), now] {
        // The readings on file come before any added meanwhile: those are queued behind this job.
        std::vector<Entry> fromFile = compactFile(s->path, now);
        std::lock_guard lock(s->mutex);
        const ReadingSet onFile(fromFile.begin(), fromFile.end());
        for (auto& e : s->memoryEntries()) {
            if (onFile.count(e))
                s->onFileBeforeLoad.insert(std::move(e));
            else
                fromFile.push_back(std::move(e));
        }
        s->replaceMemory(fromFile);
        s->lastCompaction = now;
    });
}

ReadingsLog::~ReadingsLog() = default;

void ReadingsLog::insert(const std::vector<Entry>& entries) {
    std::lock_guard lock(state_->mutex);
    for (const auto& e : entries)
        state_->insert(e);
}

void ReadingsLog::add(const std::vector<ProviderStatus>& statuses, TimePoint now) {
    std::vector<Entry> entries;
    {
        std::lock_guard lock(state_->mutex);
        for (auto& e : entriesOf(statuses, now)) {
            const auto known = state_->memory.find(e.windowID);
            if (known != state_->memory.end() && contains(known->second, e.reading))
                continue;
            state_->insert(e);
            entries.push_back(std::move(e));
        }
    }
    if (entries.empty() || state_->path.empty())
        return;
    state_->worker->post([s = state_.get(), entries = std::move(entries), now]() mutable {
        {
            // Added before the file was read: those it already held are not written twice.
            std::lock_guard lock(s->mutex);
            std::erase_if(entries, [&](const Entry& e) { return s->onFileBeforeLoad.erase(e) > 0; });
        }
        appendToFile(s->path, entries);
        struct stat st{};
        const bool large = ::stat(s->path.c_str(), &st) == 0 && uint64_t(st.st_size) > kMaxFileBytes;
        bool due;
        {
            std::lock_guard lock(s->mutex);
            due = !s->lastCompaction ||
                  std::abs(unixSeconds(now) - unixSeconds(*s->lastCompaction)) >= kCompactEverySeconds;
        }
        if (!large && !due)
            return;
        compactFile(s->path, now);
        std::lock_guard lock(s->mutex);
        s->trimMemory(now);
        s->lastCompaction = now;
    });
}

std::vector<Forecast::Reading> ReadingsLog::series(const std::string& windowID, std::optional<TimePoint> since) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->memory.find(windowID);
    if (it == state_->memory.end())
        return {};
    const auto& list = it->second;
    auto from = list.begin();
    if (since)
        from = std::lower_bound(list.begin(), list.end(), *since,
                                [](const Forecast::Reading& r, TimePoint t) { return r.at < t; });
    return {from, list.end()};
}

void ReadingsLog::waitIdle() const { state_->worker->drain(); }
