#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/Dates.h"
#include "core/Models.h"
#include "core/Prefs.h"
#include "core/Subprocess.h"
#include "store/ReadingsLog.h"
#include "support/Process.h"
#include "support/TempHome.h"

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {
LimitWindow window(const std::string& id, const std::string& labelKey, double percent,
                   std::optional<TimePoint> resetsAt) {
    return LimitWindow{id, labelKey, percent, resetsAt, 300, std::nullopt, std::nullopt};
}

ProviderStatus status(const std::string& provider, std::vector<LimitWindow> windows, TimePoint updated) {
    return ProviderStatus{provider,     "acct",
                          std::nullopt, {LimitGroup{std::nullopt, std::move(windows)}},
                          std::nullopt, StatusSource::live,
                          updated,      ConnectionState::ok,
                          std::nullopt};
}

// Stores `statuses` as the tray app does, dated `writtenAt` (no date: a cache from before dates
// were stored).
void writeCache(const std::vector<ProviderStatus>& statuses, std::optional<TimePoint> writtenAt) {
    if (writtenAt) {
        ASSERT_TRUE(Prefs::setInteger(Prefs::Keys::cachedStatusDate, int64_t(Dates::toReferenceSeconds(*writtenAt))));
    }
    ASSERT_TRUE(Prefs::setData(Prefs::Keys::cachedStatusJSON, *ModelJSON::encodeCache(statuses)));
}

// The print form with the forecast of a status without readings kept: none, except for a window
// at its limit, which reached it at the latest when it was read.
json withoutForecasts(json status) {
    for (auto& g : status["groups"])
        for (auto& w : g["windows"])
            w["forecast"] = w.value("usedPercent", 0.0) >= 100 ? status["lastUpdated"] : json(nullptr);
    return status;
}

bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }
bool endsWith(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    for (std::string l; std::getline(ss, l);)
        out.push_back(l);
    return out;
}

// `gaugelet --status ...` left running, its standard output read line by line.
class Follower {
public:
    // `pipeSize`: the capacity of the pipe to standard output (0: the system's default).
    explicit Follower(const std::vector<std::string>& extra, int pipeSize = 0) {
        Subprocess::Options options;
        options.argv = {gaugeletBinary(), "--status", "--follow"};
        options.argv.insert(options.argv.end(), extra.begin(), extra.end());
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        if (pipeSize > 0 && ::fcntl(out[0], F_SETPIPE_SZ, pipeSize) != pipeSize)
            throw std::runtime_error("cannot size the pipe");
        options.descriptors = {Subprocess::Descriptor::copy(1, out[1])};
        process_ = Subprocess::start(options);
        ::close(out[1]);
        out_ = out[0];
        if (!process_.started())
            throw std::runtime_error("spawn failed");
    }
    // The process is killed and reaped with the Subprocess.
    ~Follower() { closeOutput(); }

    pid_t pid() const { return process_.pid(); }
    bool signal(int sig) { return process_.signal(sig); }

    // The next whole line, or nothing when none arrives before the deadline.
    std::optional<std::string> nextLine(std::chrono::milliseconds within) {
        const auto deadline = std::chrono::steady_clock::now() + within;
        for (;;) {
            if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return std::nullopt;
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, int(left.count())) <= 0)
                continue;
            char buf[4096];
            const ssize_t n = ::read(out_, buf, sizeof buf);
            if (n <= 0)
                return std::nullopt;
            buffer_.append(buf, size_t(n));
        }
    }

    // Bytes written but not read yet.
    int queued() const {
        int n = -1;
        return ::ioctl(out_, FIONREAD, &n) == 0 ? n : -1;
    }

    void closeOutput() {
        if (out_ >= 0)
            ::close(out_);
        out_ = -1;
    }

    // The exit status once the process ended, or nothing when it is still running at the deadline.
    std::optional<int> exitStatus(std::chrono::milliseconds within) {
        if (!process_.waitExit(std::chrono::steady_clock::now() + within))
            return std::nullopt;
        const int st = process_.wait();
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }

private:
    Subprocess process_;
    int out_ = -1;
    std::string buffer_;
};

class StatusLineTest : public ::testing::Test {
protected:
    ProcessResult run(const std::vector<std::string>& extra) {
        std::vector<std::string> args = {gaugeletBinary(), "--status"};
        args.insert(args.end(), extra.begin(), extra.end());
        return runProcess(args);
    }
    TempHome home;
};
} // namespace

// Every format against the same fixtures, in both languages. "Now" is the real clock's: the
// fixtures are dated relative to it, with half a minute to spare so that the minute shown in an
// age or a reset time cannot tip over while the program starts.
TEST_F(StatusLineTest, EachFormatOfEachCache) {
    struct Case {
        const char* what;
        std::optional<std::vector<ProviderStatus>> cache; // nothing: no preferences file at all
        std::optional<TimePoint> writtenAt;
        std::optional<int64_t> intervalMinutes;
        const char* language; // "en", "pt-BR", or "system" for the pt_BR locale with nothing stored
        std::string text;
        std::string waybarClass;
        int64_t percentage;
        std::vector<std::string> tooltip; // each line: prefix ... suffix around the reset time
    };
    // Built afresh for each case, so that a slow run cannot use up the half minute.
    const auto casesAt = [](TimePoint now) {
        const TimePoint resets = now + 2h + 30s;
        const std::vector<ProviderStatus> figures = {
            status("codex", {window("codex.5h", "window.5h", 42.4, resets)}, now - 1min),
            status("claude",
                   {window("claude.5h", "window.5h", 12, std::nullopt),
                    window("claude.week", "window.week", 91.5, resets)},
                   now - 1min),
        };
        const std::vector<Case> cases = {
            {"fresh",
             figures,
             now - 1min,
             std::nullopt,
             "en",
             "Codex 42% \u00B7 Claude 92%",
             "warning",
             92,
             {"Codex \u00B7 5 hours: 42% \u00B7 resets | \u00B7 in 2h", "Claude \u00B7 5 hours: 12%",
              "Claude \u00B7 Week: 92% \u00B7 resets | \u00B7 in 2h"}},
            {"fresh, Portuguese",
             figures,
             now - 1min,
             std::nullopt,
             "pt-BR",
             "Codex 42% \u00B7 Claude 92%",
             "warning",
             92,
             {"Codex \u00B7 5 horas: 42% \u00B7 reseta | \u00B7 em 2 h", "Claude \u00B7 5 horas: 12%",
              "Claude \u00B7 Semana: 92% \u00B7 reseta | \u00B7 em 2 h"}},
            {"fresh, Portuguese by the system",
             figures,
             now - 1min,
             std::nullopt,
             "system",
             "Codex 42% \u00B7 Claude 92%",
             "warning",
             92,
             {"Codex \u00B7 5 horas: 42% \u00B7 reseta | \u00B7 em 2 h", "Claude \u00B7 5 horas: 12%",
              "Claude \u00B7 Semana: 92% \u00B7 reseta | \u00B7 em 2 h"}},
            // older than twice the default 15 minutes
            {"stale",
             figures,
             now - 3h - 30s,
             std::nullopt,
             "en",
             "Codex 42% \u00B7 Claude 92% \u00B7 updated 3h ago",
             "stale",
             92,
             {"Codex \u00B7 5 hours: 42% \u00B7 resets |", "Claude \u00B7 5 hours: 12%",
              "Claude \u00B7 Week: 92% \u00B7 resets |", "Last updated 3h ago: is Gaugelet running?"}},
            {"stale, Portuguese",
             figures,
             now - 3h - 30s,
             std::nullopt,
             "pt-BR",
             "Codex 42% \u00B7 Claude 92% \u00B7 atualizado h\u00E1 3 h",
             "stale",
             92,
             {"Codex \u00B7 5 horas: 42% \u00B7 reseta |", "Claude \u00B7 5 horas: 12%",
              "Claude \u00B7 Semana: 92% \u00B7 reseta |",
              "\u00DAltima atualiza\u00E7\u00E3o h\u00E1 3 h: o Gaugelet est\u00E1 aberto?"}},
            {"within twice a longer interval",
             figures,
             now - 90min - 30s,
             60,
             "en",
             "Codex 42% \u00B7 Claude 92%",
             "warning",
             92,
             {"Codex \u00B7 5 hours: 42% \u00B7 resets |", "Claude \u00B7 5 hours: 12%",
              "Claude \u00B7 Week: 92% \u00B7 resets |"}},
            {"a cache from before dates were stored is dated by its statuses",
             std::vector<ProviderStatus>{
                 status("codex", {window("codex.5h", "window.5h", 100, std::nullopt)}, now - 26h - 30s)},
             std::nullopt,
             std::nullopt,
             "en",
             "Codex 100% \u00B7 updated 1d 2h ago",
             "stale",
             100,
             {"Codex \u00B7 5 hours: 100%", "Last updated 1d 2h ago: is Gaugelet running?"}},
            {"critical",
             std::vector<ProviderStatus>{figures[0],
                                         status("claude", {window("claude.5h", "window.5h", 100, std::nullopt)}, now)},
             now - 1min,
             std::nullopt,
             "en",
             "Codex 42% \u00B7 Claude 100%",
             "critical",
             100,
             {"Codex \u00B7 5 hours: 42% \u00B7 resets |", "Claude \u00B7 5 hours: 100%"}},
            {"normal",
             std::vector<ProviderStatus>{figures[0]},
             now - 1min,
             std::nullopt,
             "en",
             "Codex 42%",
             "normal",
             42,
             {"Codex \u00B7 5 hours: 42% \u00B7 resets |"}},
            {"no cache",
             std::nullopt,
             std::nullopt,
             std::nullopt,
             "en",
             "Gaugelet has no figures yet",
             "stale",
             0,
             {"Gaugelet has no figures yet"}},
            {"no cache, Portuguese",
             std::nullopt,
             std::nullopt,
             std::nullopt,
             "system",
             "O Gaugelet ainda n\u00E3o tem n\u00FAmeros",
             "stale",
             0,
             {"O Gaugelet ainda n\u00E3o tem n\u00FAmeros"}},
            // Only "not connected" statuses: no figures, as stale as none at all.
            {"a cache without percentages",
             std::vector<ProviderStatus>{status("codex", {}, now)},
             now - 1min,
             std::nullopt,
             "en",
             "Gaugelet has no figures yet",
             "stale",
             0,
             {"Gaugelet has no figures yet"}},
        };
        return cases;
    };
    const size_t count = casesAt(TimePoint()).size();
    for (size_t i = 0; i < count; ++i) {
        const Case c = casesAt(std::chrono::system_clock::now())[i];
        SCOPED_TRACE(c.what);
        TempHome caseHome;
        caseHome.setEnv("LANG", c.language == std::string("system") ? "pt_BR.UTF-8" : "C.UTF-8");
        if (c.cache) {
            writeCache(*c.cache, c.writtenAt);
            if (c.intervalMinutes) {
                ASSERT_TRUE(Prefs::setInteger(Prefs::Keys::refreshIntervalMinutes, *c.intervalMinutes));
            }
            if (c.language != std::string("system")) {
                ASSERT_TRUE(Prefs::setString(Prefs::Keys::appLanguage, c.language));
            }
        }
        const fs::path prefs = Prefs::filePath();
        const std::string before = fs::exists(prefs) ? readFile(prefs) : "";

        // Without --format, and with it.
        for (const std::vector<std::string>& text : {std::vector<std::string>{}, {"--format", "text"}}) {
            const ProcessResult r = run(text);
            EXPECT_EQ(r.exitCode, 0);
            EXPECT_EQ(r.out, c.text + "\n");
            EXPECT_EQ(r.err, "");
        }

        const ProcessResult w = run({"--format", "waybar"});
        EXPECT_EQ(w.exitCode, 0);
        ASSERT_EQ(splitLines(w.out).size(), 1u) << w.out;
        const json j = json::parse(w.out, nullptr, false);
        ASSERT_TRUE(j.is_object()) << w.out;
        EXPECT_EQ(j.size(), 4u);
        EXPECT_EQ(j.value("text", ""), c.text);
        EXPECT_EQ(j.value("class", ""), c.waybarClass);
        EXPECT_EQ(j.value("percentage", -1), c.percentage);
        const std::vector<std::string> tips = splitLines(j.value("tooltip", ""));
        ASSERT_GE(tips.size(), c.tooltip.size()) << j.value("tooltip", "");
        // Each expected line is the whole line (no reset clause), or "prefix|suffix" around a reset
        // time, whose wording depends on the hour the test runs at.
        ASSERT_EQ(tips.size(), c.tooltip.size()) << j.value("tooltip", "");
        for (size_t i = 0; i < c.tooltip.size(); ++i) {
            const std::string& expected = c.tooltip[i];
            const auto bar = expected.find('|');
            if (bar == std::string::npos) {
                EXPECT_EQ(tips[i], expected);
            } else {
                EXPECT_TRUE(startsWith(tips[i], expected.substr(0, bar))) << tips[i];
                EXPECT_TRUE(endsWith(tips[i], expected.substr(bar + 1))) << tips[i];
            }
        }

        const ProcessResult p = run({"--format", "json"});
        EXPECT_EQ(p.exitCode, 0);
        ASSERT_EQ(splitLines(p.out).size(), 1u) << p.out;
        const json list = json::parse(p.out, nullptr, false);
        ASSERT_TRUE(list.is_array()) << p.out;
        ASSERT_EQ(list.size(), c.cache ? c.cache->size() : 0u);
        // The print form (ISO dates, absent fields left out) of each cached status, in order.
        for (size_t i = 0; i < list.size(); ++i)
            EXPECT_EQ(list[i], withoutForecasts(*ModelJSON::encode((*c.cache)[i], ModelJSON::DateForm::iso8601)));

        // Read-only: the file is as it was, and none is created where there was none.
        EXPECT_EQ(fs::exists(prefs) ? readFile(prefs) : "", before);
        if (!c.cache) {
            EXPECT_FALSE(fs::exists(prefs.parent_path()));
        }
    }
}

// A preferences file that cannot be read says so, on the line, in the tooltip and on standard
// error, with exit status 1; it is left as it was.
TEST_F(StatusLineTest, AnUnreadablePreferencesFileIsSaid) {
    const std::string healthy = "{\"appLanguage\":\"en\"}";
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> damage;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"no permission", [&](const fs::path& f) { fs::permissions(f, fs::perms::none); }, "Permission denied"},
        {"a folder in its place",
         [](const fs::path& f) {
             fs::remove(f);
             fs::create_directory(f);
         },
         "not a regular file"},
        {"far larger than any file of ours",
         [&](const fs::path& f) {
             std::ofstream(f) << "{\"pad\":\"" << std::string(Prefs::kMaxFileBytes, ' ') << "\"}";
         },
         "larger than 8 MiB"},
    };
    // Root reads any file: the program runs without that override, as an ordinary user would.
    const auto asUser = [](std::vector<std::string> args) {
        if (::geteuid() == 0)
            args.insert(args.begin(), {"/usr/bin/setpriv", "--inh-caps=-dac_override,-dac_read_search",
                                       "--bounding-set=-dac_override,-dac_read_search"});
        return runProcess(args);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempHome caseHome;
        const fs::path file = caseHome.write(".config/gaugelet/defaults.json", healthy);
        c.damage(file);
        const auto size = [&] { return fs::is_regular_file(file) ? fs::file_size(file) : 0; };
        const auto before = size();

        const ProcessResult t = asUser({gaugeletBinary(), "--status"});
        EXPECT_EQ(t.exitCode, 1);
        EXPECT_EQ(t.out, "Gaugelet cannot read its settings\n");
        EXPECT_EQ(t.err, "gaugelet: cannot read the preferences file " + file.string() + ": " + c.reason + "\n");

        const ProcessResult w = asUser({gaugeletBinary(), "--status", "--format", "waybar"});
        EXPECT_EQ(w.exitCode, 1);
        const json j = json::parse(w.out, nullptr, false);
        ASSERT_TRUE(j.is_object()) << w.out;
        EXPECT_EQ(j.value("class", ""), "stale");
        EXPECT_EQ(j.value("text", ""), "Gaugelet cannot read its settings");
        EXPECT_EQ(j.value("tooltip", ""), "Gaugelet cannot read its settings\n" + file.string() + ": " + c.reason);

        std::error_code ec;
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, ec);
        EXPECT_EQ(size(), before);
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(file.parent_path()))
            names.push_back(e.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"defaults.json"}) << "nothing set aside or written";
    }
}

TEST_F(StatusLineTest, WaybarTextIsEscapedForMarkupAndUnknownFormatsAreRefused) {
    ProviderStatus a =
        status("claude", {window("claude.5h", "window.5h", 10, std::nullopt)}, std::chrono::system_clock::now());
    ProviderStatus b = a;
    a.accountLabel = "R&D <team>";
    b.accountID = "other";
    b.accountLabel = "me";
    writeCache({a, b}, std::chrono::system_clock::now());
    const ProcessResult w = run({"--format", "waybar"});
    const json j = json::parse(w.out, nullptr, false);
    ASSERT_TRUE(j.is_object()) << w.out;
    EXPECT_EQ(j.value("text", ""), "Claude R&amp;D &lt;team&gt; 10% \u00B7 Claude me 10%");
    EXPECT_EQ(j.value("tooltip", ""), "Claude R&amp;D &lt;team&gt; \u00B7 5 hours: 10%\nClaude me \u00B7 5 hours: 10%");
    // Plain text is not markup.
    EXPECT_EQ(run({}).out, "Claude R&D <team> 10% \u00B7 Claude me 10%\n");

    const ProcessResult bad = run({"--format", "xml"});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_EQ(bad.out, "");
    EXPECT_NE(bad.err.find("xml"), std::string::npos);
}

// The follower prints at once, then a line within a second of each change another process makes
// to the cache, wherever the file lives; it never loads the interface.
TEST_F(StatusLineTest, FollowPrintsEachChangeOfTheCache) {
    struct Case {
        const char* what;
        std::function<void(TempHome&)> prepare;
    };
    const std::vector<Case> cases = {
        {"a plain file", [](TempHome&) { ASSERT_TRUE(Prefs::setBool(Prefs::Keys::launchAtLogin, false)); }},
        {"no folder yet", [](TempHome& h) { fs::remove_all(h.path() / ".config"); }},
        {"a link into a dotfiles folder",
         [](TempHome& h) {
             fs::create_directories(h.path() / "dotfiles");
             fs::create_directories(Prefs::filePath().parent_path());
             fs::create_symlink(h.path() / "dotfiles" / "defaults.json", Prefs::filePath());
         }},
    };
    const TimePoint now = std::chrono::system_clock::now();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempHome caseHome;
        c.prepare(caseHome);
        Follower f({});
        EXPECT_EQ(f.nextLine(5s), "Gaugelet has no figures yet");

        // Nothing in the folder but the cache's own name counts.
        caseHome.write(".config/gaugelet/other.json", "{}");
        writeCache({status("codex", {window("codex.5h", "window.5h", 42, std::nullopt)}, now)}, now);
        EXPECT_EQ(f.nextLine(1s), "Codex 42%");
        writeCache({status("codex", {window("codex.5h", "window.5h", 57, std::nullopt)}, now)}, now);
        EXPECT_EQ(f.nextLine(1s), "Codex 57%");
        // A write that leaves the line as it was prints nothing; the next change does.
        ASSERT_TRUE(Prefs::setBool(Prefs::Keys::notifyOnReset, true));
        ASSERT_TRUE(Prefs::remove(Prefs::Keys::cachedStatusJSON));
        EXPECT_EQ(f.nextLine(1s), "Gaugelet has no figures yet");

        const std::string maps = readFile("/proc/" + std::to_string(f.pid()) + "/maps");
        EXPECT_EQ(maps.find("gaugelet-ui"), std::string::npos);
        EXPECT_EQ(maps.find("libQt6"), std::string::npos);
        if (std::string(c.what) == "a link into a dotfiles folder") {
            EXPECT_TRUE(fs::is_symlink(Prefs::filePath())) << "the writer kept the link";
        }
    }
}

// The follower keeps up when a folder on the way to the file is moved away and made again, or
// is a file at first and a folder later.
TEST_F(StatusLineTest, FollowSurvivesFoldersOnTheWayChanging) {
    const TimePoint now = std::chrono::system_clock::now();
    const auto figures = [&](double percent) {
        writeCache({status("codex", {window("codex.5h", "window.5h", percent, std::nullopt)}, now)}, now);
    };
    struct Case {
        const char* what;
        std::function<void(const fs::path& config)> before;
        std::string first;
        std::function<void(const fs::path& config)> disturb;
    };
    const std::vector<Case> cases = {
        {"the configuration folder moved away", [&](const fs::path&) { figures(10); }, "Codex 10%",
         [](const fs::path& config) { fs::rename(config, config.string() + "x"); }},
        {"the application's folder moved away", [&](const fs::path&) { figures(10); }, "Codex 10%",
         [](const fs::path& config) { fs::rename(config / "gaugelet", config / "gaugelet-old"); }},
        {"a file where the application's folder belongs",
         [](const fs::path& config) {
             fs::create_directories(config);
             std::ofstream(config / "gaugelet") << "not a folder";
         },
         "Gaugelet has no figures yet", [](const fs::path& config) { fs::remove(config / "gaugelet"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempHome caseHome;
        const fs::path config = caseHome.path() / "c3";
        caseHome.setEnv("XDG_CONFIG_HOME", config.string());
        c.before(config);
        Follower f({});
        EXPECT_EQ(f.nextLine(5s), c.first);
        c.disturb(config);
        figures(50);
        // The figures are gone with their folder: the follower may say so before it sees the new ones.
        auto next = f.nextLine(5s);
        if (next == "Gaugelet has no figures yet" && c.first != *next)
            next = f.nextLine(5s);
        EXPECT_EQ(next, "Codex 50%");
        figures(60);
        EXPECT_EQ(f.nextLine(5s), "Codex 60%");
    }
}

// Figures that the tray app stops refreshing turn stale without the file changing.
TEST_F(StatusLineTest, FollowSaysWhenTheFiguresTurnStale) {
    const TimePoint now = std::chrono::system_clock::now();
    // Two intervals of five minutes (the shortest) end three seconds from now.
    ASSERT_TRUE(Prefs::setInteger(Prefs::Keys::refreshIntervalMinutes, 5));
    writeCache({status("codex", {window("codex.5h", "window.5h", 42, std::nullopt)}, now)}, now - 10min + 3s);
    Follower f({"--format", "waybar"});
    const auto first = f.nextLine(5s);
    ASSERT_TRUE(first);
    EXPECT_EQ(json::parse(*first, nullptr, false).value("class", ""), "normal") << *first;
    const auto second = f.nextLine(5s);
    ASSERT_TRUE(second);
    const json j = json::parse(*second, nullptr, false);
    EXPECT_EQ(j.value("class", ""), "stale") << *second;
    EXPECT_EQ(j.value("text", ""), "Codex 42% \u00B7 updated 10m ago");
}

TEST_F(StatusLineTest, FollowEndsCleanlyOnSignalsAndAClosedPipe) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        Follower f({"--format", "waybar"});
        ASSERT_TRUE(f.nextLine(5s));
        ASSERT_TRUE(f.signal(sig));
        EXPECT_EQ(f.exitStatus(5s), 0);
    }
    // A reader that never reads: the line does not fit in the pipe, and the follower still ends
    // on each signal while its output waits.
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        TempHome caseHome;
        ProviderStatus a =
            status("claude", {window("claude.5h", "window.5h", 10, std::nullopt)}, std::chrono::system_clock::now());
        ProviderStatus b = a;
        a.accountLabel = std::string(6000, 'a');
        b.accountID = "other";
        b.accountLabel = std::string(6000, 'b');
        writeCache({a, b}, std::chrono::system_clock::now());
        constexpr int kPipe = 4096;
        Follower f({"--format", "waybar"}, kPipe);
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (f.queued() < kPipe && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        ASSERT_EQ(f.queued(), kPipe) << "the pipe filled";
        ASSERT_TRUE(f.signal(sig));
        EXPECT_EQ(f.exitStatus(5s), 0);
    }

    // The bar goes away while nothing changes: the follower notices without writing.
    Follower f({});
    ASSERT_TRUE(f.nextLine(5s));
    f.closeOutput();
    EXPECT_EQ(f.exitStatus(5s), 0);
}

// With readings on file, a window whose pace reaches the limit before its reset gets a forecast
// line in waybar's tooltip and its time in the json form; the plain line does not change.
TEST_F(StatusLineTest, ForecastInTheTooltipAndTheJsonForm) {
    ASSERT_TRUE(Prefs::setString(Prefs::Keys::appLanguage, "en"));
    const TimePoint now = std::chrono::system_clock::now();
    const TimePoint last = now - 1min;
    const TimePoint resets = now + 2h;
    // 2 points every 5 minutes for an hour, up to 54: 100 comes 115 minutes after the last one.
    std::vector<ReadingsLog::Entry> entries;
    for (int i = 0; i <= 12; ++i)
        entries.push_back({"codex.5h", {last - std::chrono::minutes(5 * (12 - i)), 30.0 + 2 * i, resets, "live"}});
    ASSERT_TRUE(ReadingsLog::appendToFile(ReadingsLog::defaultPath(), entries));
    writeCache({status("codex", {window("codex.5h", "window.5h", 54, resets)}, last),
                status("claude", {window("claude.5h", "window.5h", 12, resets)}, last)},
               last);

    EXPECT_EQ(run({}).out, "Codex 54% \u00B7 Claude 12%\n");

    const json w = json::parse(run({"--format", "waybar"}).out, nullptr, false);
    const std::vector<std::string> tips = splitLines(w.value("tooltip", ""));
    ASSERT_EQ(tips.size(), 3u) << w.value("tooltip", "");
    EXPECT_TRUE(startsWith(tips[0], "Codex \u00B7 5 hours: 54%")) << tips[0];
    EXPECT_TRUE(startsWith(tips[1], "At this pace: limit in 1h 5")) << tips[1];
    EXPECT_TRUE(endsWith(tips[1], "m before it resets")) << tips[1];
    EXPECT_TRUE(startsWith(tips[2], "Claude \u00B7 5 hours: 12%")) << tips[2];

    const json list = json::parse(run({"--format", "json"}).out, nullptr, false);
    ASSERT_TRUE(list.is_array() && list.size() == 2u);
    const json& codex = list[0]["groups"][0]["windows"][0];
    ASSERT_TRUE(codex["forecast"].is_string()) << codex.dump();
    const auto at = Dates::parseISO8601Any(codex["forecast"].get<std::string>());
    ASSERT_TRUE(at);
    EXPECT_NEAR(Dates::secondsBetween(last + 115min, *at), 0, 2);
    EXPECT_TRUE(list[1]["groups"][0]["windows"][0]["forecast"].is_null());
}
