#include "diagnostics/StatusLine.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <poll.h>
#include <set>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include "core/Clock.h"
#include "core/Dates.h"
#include "core/Format.h"
#include "core/L10n.h"
#include "core/Posix.h"
#include "core/Prefs.h"
#include "core/RelativeTime.h"
#include "core/UsageSummary.h"
#include "store/UsageStore.h"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {
bool isStale(const StatusLine::Cache& cache, TimePoint now, std::chrono::seconds interval) {
    const auto at = StatusLine::staleAt(cache, interval);
    return at && now > *at;
}

// "2h 5m": how long ago the cache was written (never negative, whatever the clock did).
std::string age(const StatusLine::Cache& cache, TimePoint now) {
    return RelativeTime::duration(std::max(0.0, Dates::secondsBetween(*cache.writtenAt, now)));
}

std::string textLine(const StatusLine::Cache& cache, bool stale, TimePoint now) {
    if (cache.problem)
        return L10n::t("status.unreadable");
    const std::string summary = cache.statuses ? UsageSummary::line(*cache.statuses) : std::string();
    if (summary.empty())
        return L10n::t("status.noFigures");
    if (!stale)
        return summary;
    return Format::fill(L10n::t("status.stale"), {summary, age(cache, now)});
}

// One line per window that has a percentage (as the tray menu shows them), each followed by its
// forecast when the pace reaches the limit before the reset, then how old they are.
std::string tooltip(const StatusLine::Cache& cache, bool stale, TimePoint now) {
    const std::vector<ProviderStatus> statuses = cache.statuses.value_or(std::vector<ProviderStatus>{});
    std::vector<std::string> lines;
    {
        // windowLines() gives one line per window with a percentage, in this same order.
        const std::vector<std::string> plain = UsageSummary::windowLines(statuses);
        size_t i = 0;
        for (const auto& s : statuses)
            for (const auto& g : s.groups)
                for (const auto& w : g.windows) {
                    if (!w.usedPercent || i >= plain.size())
                        continue;
                    lines.push_back(plain[i++]);
                    const Forecast::Outcome o = StatusLine::forecastOf(cache, s, w, now);
                    if (o.kind == Forecast::Kind::runsOut && o.limitAt && w.resetsAt)
                        lines.push_back(RelativeTime::forecastNote(*o.limitAt, *w.resetsAt, now));
                }
    }
    if (cache.problem)
        lines = {L10n::t("status.unreadable"), Prefs::filePath().string() + ": " + *cache.problem};
    if (lines.empty())
        lines.push_back(L10n::t("status.noFigures"));
    if (stale)
        lines.push_back(Format::fill(L10n::t("status.staleHint"), {age(cache, now)}));
    std::string out;
    for (const auto& l : lines)
        out += (out.empty() ? "" : "\n") + l;
    return out;
}

std::string waybarClass(const StatusLine::Cache& cache, bool stale) {
    // No figures (nothing cached, only statuses without a percentage, a file that cannot be read)
    // are no more current than old ones: all read as stale.
    if (stale || cache.problem || !cache.statuses || UsageSummary::line(*cache.statuses).empty())
        return "stale";
    switch (UsageSummary::level(UsageSummary::maxUsedPercent(*cache.statuses))) {
    case UsageSummary::Level::critical: return "critical";
    case UsageSummary::Level::warning: return "warning";
    case UsageSummary::Level::normal: break;
    }
    return "normal";
}

// Writes the whole line and its newline straight to standard output, so that nothing waits in a
// buffer. False when the reader is gone (EPIPE) or the output failed otherwise.
// Each window of a printed status gains "forecast": when its limit is reached, or null.
void addForecasts(json& j, const StatusLine::Cache& cache, const ProviderStatus& s, TimePoint now) {
    auto groups = j.find("groups");
    if (groups == j.end() || !groups->is_array())
        return;
    for (size_t gi = 0; gi < s.groups.size() && gi < groups->size(); ++gi) {
        auto windows = (*groups)[gi].find("windows");
        if (windows == (*groups)[gi].end() || !windows->is_array())
            continue;
        for (size_t wi = 0; wi < s.groups[gi].windows.size() && wi < windows->size(); ++wi) {
            const Forecast::Outcome o = StatusLine::forecastOf(cache, s, s.groups[gi].windows[wi], now);
            const bool reached = (o.kind == Forecast::Kind::runsOut || o.kind == Forecast::Kind::atLimit) && o.limitAt;
            (*windows)[wi]["forecast"] = reached ? json(Dates::iso8601(*o.limitAt)) : json(nullptr);
        }
    }
}

bool writeLine(const std::string& line) { return Posix::writeAll(STDOUT_FILENO, line + "\n"); }

// The follower's end signals arrive through a signalfd while it waits. While a line is written
// they are let through to this handler instead, so that a reader that does not read (a full pipe)
// cannot keep the follower from ending.
void endNow(int) { ::_exit(0); }

// writeLine() with the end signals let through for as long as it takes.
bool writeLineEndable(const std::string& line, const sigset_t& ends) {
    ::sigprocmask(SIG_UNBLOCK, &ends, nullptr);
    const bool written = writeLine(line);
    ::sigprocmask(SIG_BLOCK, &ends, nullptr);
    return written;
}

// Inotify watches on every folder on the way to the preferences file and to each link on the way
// to it, each for the one name that leads on from there. The store replaces the file by renaming
// a temporary file over it, so the folder is watched rather than the file; the end of a chain of
// links is where that rename happens. A name on the way that is created, removed, moved or
// replaced (a parent folder renamed, a file where a folder belongs turned into the folder) aims
// the watches again, so a folder that does not exist yet, or is not a folder yet, is waited for
// in the one above it.
class Watcher {
public:
    Watcher() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~Watcher() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

    int fd() const { return fd_; }

    // Points the watches at where `file` lives now; keeps them when nothing on the way changed.
    void aim(const fs::path& file) {
        std::map<fs::path, std::set<std::string>> wanted;
        fs::path p = file.lexically_normal();
        for (int hops = 0; hops < 40; ++hops) {
            for (fs::path part = p; part.has_relative_path(); part = part.parent_path())
                wanted[part.parent_path()].insert(part.filename());
            struct stat st{};
            if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
                break;
            std::error_code ec;
            const fs::path next = fs::read_symlink(p, ec);
            if (ec)
                break;
            p = (next.is_absolute() ? next : p.parent_path() / next).lexically_normal();
        }
        if (!lost_ && wanted == aimed_)
            return;
        for (const auto& [wd, names] : watches_)
            ::inotify_rm_watch(fd_, wd);
        watches_.clear();
        for (const auto& [dir, names] : wanted) {
            // A folder that is missing or not a folder cannot be watched: the one above it is, for
            // its name, and says when it appears.
            const int wd = ::inotify_add_watch(fd_, dir.c_str(),
                                               IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM |
                                                   IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
            if (wd >= 0)
                watches_[wd].insert(names.begin(), names.end());
        }
        aimed_ = std::move(wanted);
        lost_ = false;
    }

    // Reads every pending event; true when one of them may have changed what the file holds.
    bool drain() {
        alignas(inotify_event) char buf[16384];
        bool relevant = false;
        for (;;) {
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0) {
                if (n < 0 && errno == EINTR)
                    continue;
                return relevant;
            }
            for (ssize_t off = 0; off < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + off);
                off += ssize_t(sizeof(inotify_event) + e->len);
                const auto w = watches_.find(e->wd);
                // Events were dropped, a folder still watched went away or moved, or a name on the
                // way changed: aim again. Watches removed by aim() report IN_IGNORED too; those
                // are no longer listed.
                if ((e->mask & IN_Q_OVERFLOW) ||
                    (w != watches_.end() && (e->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF))) ||
                    (w != watches_.end() && e->len > 0 && w->second.count(e->name))) {
                    lost_ = true;
                    relevant = true;
                }
            }
        }
    }

private:
    int fd_;
    bool lost_ = false;
    std::map<fs::path, std::set<std::string>> aimed_;
    std::map<int, std::set<std::string>> watches_;
};

// Seconds from `now` until the line may change without the file changing: the moment the cache
// turns stale, then each minute, as the age it shows grows. In doubles: a date read from the file
// may lie anywhere in the clock's range.
std::optional<double> secondsToNextChange(const StatusLine::Cache& cache, TimePoint now,
                                          std::chrono::seconds interval) {
    const auto stale = StatusLine::staleAt(cache, interval);
    if (!stale)
        return std::nullopt;
    const double toStale = Dates::secondsBetween(now, *stale);
    if (toStale >= 0)
        return toStale + 0.001;
    return 60.0 - std::fmod(Dates::secondsBetween(*cache.writtenAt, now), 60.0);
}

// Arms `timer` (a CLOCK_REALTIME timerfd) to fire that many seconds after `now`, at most a day
// ahead, or disarms it. An absolute wall-clock time, so that a deadline that passed while the
// machine slept fires as soon as it wakes.
void arm(int timer, TimePoint now, std::optional<double> seconds) {
    itimerspec when{};
    if (seconds) {
        const double at = Dates::toUnixSeconds(now) + std::clamp(*seconds, 0.001, 86400.0);
        when.it_value.tv_sec = time_t(at);
        when.it_value.tv_nsec = std::clamp(long((at - double(when.it_value.tv_sec)) * 1e9), 1L, 999'999'999L);
    }
    ::timerfd_settime(timer, TFD_TIMER_ABSTIME, &when, nullptr);
}

std::string unreadableMessage(const std::string& problem) {
    return "gaugelet: cannot read the preferences file " + Prefs::filePath().string() + ": " + problem + "\n";
}

int follow(StatusLine::Format format) {
    sigset_t ends;
    sigemptyset(&ends);
    for (int s : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&ends, s);
    // Blocked, they arrive through the descriptor below and end the loop with status 0.
    ::sigprocmask(SIG_BLOCK, &ends, nullptr);
    struct sigaction action{};
    action.sa_handler = endNow;
    sigemptyset(&action.sa_mask);
    for (int s : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(s, &action, nullptr);
    const int signals = ::signalfd(-1, &ends, SFD_NONBLOCK | SFD_CLOEXEC);
    const int timer = ::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    Watcher watcher;
    if (signals < 0 || timer < 0 || watcher.fd() < 0) {
        std::cerr << "gaugelet: cannot watch the preferences: " << std::strerror(errno) << "\n";
        return 1;
    }
    // A bar that closes its end of a pipe is noticed at once, not at the next line.
    struct stat out{};
    const bool outIsPipe = ::fstat(STDOUT_FILENO, &out) == 0 && (S_ISFIFO(out.st_mode) || S_ISSOCK(out.st_mode));

    std::optional<std::string> last;
    std::optional<std::string> lastProblem;
    for (;;) {
        watcher.aim(Prefs::filePath());
        const auto interval = UsageStore::refreshInterval();
        const StatusLine::Cache cache = StatusLine::read(format != StatusLine::Format::text);
        const TimePoint now = Clock::now();
        std::string line = StatusLine::render(cache, format, now, interval);
        // Only a changed line is printed: one refresh of the tray app rewrites the file several
        // times, mostly with the same figures, and a script reading the lines wants changes.
        if (cache.problem && cache.problem != lastProblem)
            std::cerr << unreadableMessage(*cache.problem) << std::flush;
        lastProblem = cache.problem;
        if (line != last) {
            if (!writeLineEndable(line, ends))
                return 0;
            last = std::move(line);
        }
        arm(timer, now, secondsToNextChange(cache, now, interval));
        for (bool again = false; !again;) {
            pollfd fds[4] = {
                {watcher.fd(), POLLIN, 0}, {timer, POLLIN, 0}, {signals, POLLIN, 0}, {STDOUT_FILENO, 0, 0}};
            if (::poll(fds, outIsPipe ? 4 : 3, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return 1;
            }
            if (fds[2].revents || (outIsPipe && fds[3].revents))
                return 0;
            if (fds[1].revents) {
                uint64_t expirations = 0;
                again = ::read(timer, &expirations, sizeof expirations) == ssize_t(sizeof expirations);
            }
            if (fds[0].revents && watcher.drain())
                again = true;
        }
    }
}
} // namespace

std::optional<StatusLine::Format> StatusLine::formatFrom(const std::string& name) {
    if (name == "text")
        return Format::text;
    if (name == "waybar")
        return Format::waybar;
    if (name == "json")
        return Format::json;
    return std::nullopt;
}

StatusLine::Cache StatusLine::read(bool withReadings) {
    Cache cache;
    if (withReadings)
        cache.readings = ReadingsLog::readFile(ReadingsLog::defaultPath());
    cache.problem = Prefs::readProblem();
    if (auto data = Prefs::data(Prefs::Keys::cachedStatusJSON))
        cache.statuses = ModelJSON::decodeCache(*data);
    if (auto v = Prefs::storedValue(Prefs::Keys::cachedStatusDate); v && v->is_number())
        cache.writtenAt = Dates::fromReferenceSeconds(v->get<double>());
    if (!cache.writtenAt && cache.statuses)
        for (const auto& s : *cache.statuses)
            if (!cache.writtenAt || s.lastUpdated > *cache.writtenAt)
                cache.writtenAt = s.lastUpdated;
    return cache;
}

Forecast::Outcome StatusLine::forecastOf(const Cache& cache, const ProviderStatus& status, const LimitWindow& w,
                                         TimePoint now) {
    if (!w.usedPercent || !std::isfinite(*w.usedPercent))
        return {};
    std::vector<Forecast::Reading> series = ReadingsLog::seriesOf(cache.readings, w.id);
    // The cached figure itself, when the file does not have it yet (it is written in the background).
    const Forecast::Reading current = ReadingsLog::readingOf(status, w, now);
    const bool has = std::any_of(series.begin(), series.end(), [&](const Forecast::Reading& r) {
        return std::abs(Dates::secondsBetween(r.at, current.at)) < 60 && r.percent == current.percent;
    });
    if (!has)
        series.push_back(current);
    return Forecast::project(series, w.resetsAt, w.windowMinutes, now);
}

std::optional<TimePoint> StatusLine::staleAt(const Cache& cache, std::chrono::seconds interval) {
    if (!cache.writtenAt)
        return std::nullopt;
    // In seconds as doubles: a date read from the file may lie anywhere in the clock's range.
    return Dates::fromUnixSeconds(Dates::toUnixSeconds(*cache.writtenAt) + 2.0 * double(interval.count()));
}

std::string StatusLine::render(const Cache& cache, Format format, TimePoint now, std::chrono::seconds interval) {
    const bool stale = isStale(cache, now, interval);
    switch (format) {
    case Format::text: return textLine(cache, stale, now);
    case Format::waybar: {
        const double highest = cache.statuses ? UsageSummary::maxUsedPercent(*cache.statuses) : 0;
        json j = {{"text", ::Format::escapeMarkup(textLine(cache, stale, now))},
                  {"tooltip", ::Format::escapeMarkup(tooltip(cache, stale, now))},
                  {"class", waybarClass(cache, stale)},
                  {"percentage", ::Format::roundHalfAway(highest)}};
        return j.dump(-1, ' ', false, json::error_handler_t::replace);
    }
    case Format::json: {
        json list = json::array();
        for (const auto& s : cache.statuses.value_or(std::vector<ProviderStatus>{}))
            if (auto j = ModelJSON::encode(s, ModelJSON::DateForm::iso8601)) {
                addForecasts(*j, cache, s, now);
                list.push_back(std::move(*j));
            }
        return list.dump(-1, ' ', false, json::error_handler_t::replace);
    }
    }
    return {};
}

int StatusLine::run(Format format, bool followChanges) {
    Prefs::registerDefaults();
    // A closed pipe shows as EPIPE from write, and ends the program quietly with status 0.
    std::signal(SIGPIPE, SIG_IGN);
    if (followChanges)
        return follow(format);
    const Cache cache = read(format != Format::text);
    writeLine(render(cache, format, Clock::now(), UsageStore::refreshInterval()));
    if (cache.problem) {
        std::cerr << unreadableMessage(*cache.problem) << std::flush;
        return 1;
    }
    return 0;
}
