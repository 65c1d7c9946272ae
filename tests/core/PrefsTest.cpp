#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>

#include "core/Prefs.h"
#include "support/Process.h"
#include "support/TempHome.h"

using nlohmann::json;
namespace fs = std::filesystem;
namespace K = Prefs::Keys;

namespace {
std::string writer() {
    const char* w = std::getenv("PREFS_WRITER");
    return w ? w : "";
}

// Names in the store's directory other than the file and its lock.
std::vector<std::string> strayFiles() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(Prefs::filePath().parent_path())) {
        auto name = e.path().filename().string();
        if (name != "defaults.json" && name != "defaults.json.lock")
            out.push_back(name);
    }
    return out;
}

json fileJSON() { return json::parse(readFile(Prefs::filePath()), nullptr, false); }
} // namespace

TEST(Prefs, FreshInstallReadsRegisteredDefaultsWithoutWritingThem) {
    TempHome home;
    Prefs::registerDefaults();
    struct Case {
        const char* key;
        bool boolean;
        int64_t integer;
    };
    const std::vector<Case> cases = {
        {K::launchAtLogin, true, 1},          {K::autoUpdate, true, 1},     {K::refreshIntervalMinutes, true, 15},
        {K::claudeKeychainConsent, false, 0}, {K::notifyOnReset, false, 0}, {K::appLanguage, false, 0},
        {K::cachedStatusJSON, false, 0},      {K::usageHistory, false, 0},  {K::updateAttempts, false, 0},
        {K::claudePlanCache, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(Prefs::boolean(c.key), c.boolean);
        EXPECT_EQ(Prefs::integer(c.key), c.integer);
        EXPECT_FALSE(Prefs::string(c.key));
        EXPECT_FALSE(Prefs::data(c.key));
        EXPECT_FALSE(Prefs::dictionary(c.key));
        EXPECT_FALSE(Prefs::contains(c.key));
    }
    EXPECT_FALSE(fs::exists(Prefs::filePath())); // reading creates nothing

    // Registered values never reach the file; a stored value hides them and removing it brings them back.
    ASSERT_TRUE(Prefs::setInteger(K::refreshIntervalMinutes, 60));
    EXPECT_EQ(fileJSON(), json({{K::refreshIntervalMinutes, 60}}));
    EXPECT_EQ(Prefs::integer(K::refreshIntervalMinutes), 60);
    ASSERT_TRUE(Prefs::remove(K::refreshIntervalMinutes));
    EXPECT_EQ(Prefs::integer(K::refreshIntervalMinutes), 15);
    EXPECT_EQ(fileJSON(), json::object());
}

TEST(Prefs, TypedReads) {
    TempHome home;
    const std::string binary("\x00\xff\xfe{\"", 5);
    ASSERT_TRUE(Prefs::setString("s", "true"));
    ASSERT_TRUE(Prefs::setData("d", binary));
    ASSERT_TRUE(Prefs::setDictionary("m", json{{"1.4.0", 2}}));
    ASSERT_TRUE(Prefs::setInteger("i", 7));
    ASSERT_TRUE(Prefs::setBool("b", true));
    EXPECT_FALSE(Prefs::setDictionary("notObject", json::array({1})));

    EXPECT_EQ(Prefs::string("s"), "true");
    EXPECT_FALSE(Prefs::boolean("s"));
    EXPECT_EQ(Prefs::integer("s"), 0);
    EXPECT_FALSE(Prefs::data("s"));

    EXPECT_EQ(Prefs::data("d"), binary); // any bytes survive, the file stays JSON
    EXPECT_FALSE(Prefs::string("d"));
    EXPECT_FALSE(Prefs::dictionary("d"));

    EXPECT_EQ(Prefs::dictionary("m"), json({{"1.4.0", 2}}));
    EXPECT_FALSE(Prefs::data("m"));
    EXPECT_FALSE(Prefs::string("m"));

    EXPECT_EQ(Prefs::integer("i"), 7);
    EXPECT_TRUE(Prefs::boolean("i"));
    EXPECT_FALSE(Prefs::string("i"));
    EXPECT_EQ(Prefs::integer("b"), 1);
    EXPECT_FALSE(Prefs::contains("notObject"));

    // Values edited by hand into the wrong type read as false, 0 or absent.
    home.write(".config/gaugelet/defaults.json",
               R"({"launchAtLogin":"yes","refreshIntervalMinutes":1.5,"appLanguage":3,"cachedStatusJSON":"e30=",
                   "big":18446744073709551615,"updateAttempts":[1]})");
    Prefs::registerDefaults();
    EXPECT_FALSE(Prefs::boolean(K::launchAtLogin));
    EXPECT_EQ(Prefs::integer(K::refreshIntervalMinutes), 0);
    EXPECT_FALSE(Prefs::string(K::appLanguage));
    EXPECT_FALSE(Prefs::data(K::cachedStatusJSON)); // a plain string is not data
    EXPECT_EQ(Prefs::integer("big"), 0);
    EXPECT_FALSE(Prefs::dictionary(K::updateAttempts));
}

TEST(Prefs, CorruptFileReadsAsEmptyAndIsKeptAside) {
    TempHome home;
    Prefs::registerDefaults();
    for (const char* bad : {"{\"launchAtLogin\": fal", "[1,2]"}) {
        SCOPED_TRACE(bad);
        home.write(".config/gaugelet/defaults.json", bad);
        EXPECT_TRUE(Prefs::boolean(K::launchAtLogin)); // the registered default, not the damaged value
        EXPECT_FALSE(Prefs::contains(K::launchAtLogin));
        EXPECT_EQ(readFile(Prefs::filePath()), bad); // reads leave it alone
    }
    // Both damaged versions were written within the same second by the same process; neither
    // set-aside copy may replace the other.
    home.write(".config/gaugelet/defaults.json", "{\"launchAtLogin\": fal");
    ASSERT_TRUE(Prefs::setBool(K::notifyOnReset, true));
    home.write(".config/gaugelet/defaults.json", "[1,2]");
    ASSERT_TRUE(Prefs::setBool(K::autoUpdate, false));

    EXPECT_EQ(fileJSON(), json({{K::autoUpdate, false}}));
    std::multiset<std::string> kept;
    for (const auto& name : strayFiles()) {
        EXPECT_EQ(name.rfind("defaults.json.corrupt-", 0), 0u) << name;
        kept.insert(readFile(Prefs::filePath().parent_path() / name));
    }
    EXPECT_EQ(kept, (std::multiset<std::string>{"{\"launchAtLogin\": fal", "[1,2]"}));
}

// Writers copy and print the document recursively: a file nested far deeper than anything the
// program stores is damaged, read as empty and kept aside, never the end of the process.
TEST(Prefs, FileNestedDeeperThanAnyStoredValueIsCorrupt) {
    TempHome home;
    Prefs::registerDefaults();
    const std::string deep =
        "{\"launchAtLogin\": false, \"x\": " + std::string(1000000, '[') + std::string(1000000, ']') + "}";
    home.write(".config/gaugelet/defaults.json", deep);
    EXPECT_TRUE(Prefs::boolean(K::launchAtLogin));
    EXPECT_FALSE(Prefs::contains(K::launchAtLogin));
    ASSERT_TRUE(Prefs::setBool(K::notifyOnReset, true));
    EXPECT_EQ(fileJSON(), json({{K::notifyOnReset, true}}));
    const auto kept = strayFiles();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(readFile(Prefs::filePath().parent_path() / kept[0]), deep);

    // What the program itself nests (a dictionary of a few levels) is no reason to set a file aside.
    ASSERT_TRUE(Prefs::setDictionary(K::updateAttempts, json{{"1.2", 1}}));
    EXPECT_EQ(Prefs::dictionary(K::updateAttempts), json({{"1.2", 1}}));
    EXPECT_EQ(strayFiles().size(), 1u);
}

// Only content that fails to parse is set aside. A file that cannot be read at the moment (no
// permission, no descriptor left, not a file at all) reads as the registered defaults and is
// never written, so a passing error cannot cost the user their settings. Probed from a second
// process, which can lower its descriptor limit and give up root's permission override.
TEST(Prefs, OnlyUnparsableContentIsSetAsideOtherReadFailuresRefuseTheWrite) {
    ASSERT_FALSE(writer().empty());
    const std::string healthy = "{\"appLanguage\":\"pt-BR\",\"refreshIntervalMinutes\":60}";
    const std::string corrupt = "{\"refreshIntervalMinutes\": 6";
    enum class After { written, setAside, untouched };
    struct Case {
        const char* what;
        std::optional<std::string> content; // the file before; nullopt: none
        std::function<void(const fs::path&)> damage;
        int freeDescriptors; // -1: no limit
        std::string probe;
        After after;
    };
    const std::vector<Case> cases = {
        {"healthy", healthy, nullptr, -1, "read=60 wrote=1\n", After::written},
        {"missing", std::nullopt, nullptr, -1, "read=15 wrote=1\n", After::written},
        {"corrupt", corrupt, nullptr, -1, "read=15 wrote=1\n", After::setAside},
        {"unreadable", healthy, [](const fs::path& f) { fs::permissions(f, fs::perms::none); }, -1, "read=15 wrote=0\n",
         After::untouched},
        {"a folder in its place", std::nullopt, [](const fs::path& f) { fs::create_directory(f); }, -1,
         "read=15 wrote=0\n", After::untouched},
        // One descriptor left: the read gets it, the write takes it for the lock and has none for the file.
        {"out of descriptors while writing", healthy, nullptr, 1, "read=60 wrote=0\n", After::untouched},
        {"out of descriptors", healthy, nullptr, 0, "read=15 wrote=0\n", After::untouched},
        // Well-formed, but far larger than anything stored here: not ours to parse, and not corrupt.
        {"far larger than any file of ours",
         "{\"refreshIntervalMinutes\":60,\"pad\":\"" + std::string(Prefs::kMaxFileBytes, ' ') + "\"}", nullptr, -1,
         "read=15 wrote=0\n", After::untouched},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempHome home;
        const fs::path file = Prefs::filePath();
        fs::create_directories(file.parent_path());
        if (c.content)
            home.write(".config/gaugelet/defaults.json", *c.content);
        if (c.damage)
            c.damage(file);

        auto r = runProcess({writer(), "probe", std::to_string(c.freeDescriptors)});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, c.probe);

        switch (c.after) {
        case After::written: {
            json expected = c.content ? json::parse(*c.content) : json::object();
            expected[K::notifyOnReset] = true;
            EXPECT_EQ(fileJSON(), expected);
            EXPECT_TRUE(strayFiles().empty());
            break;
        }
        case After::setAside: {
            EXPECT_EQ(fileJSON(), json({{K::notifyOnReset, true}}));
            const auto stray = strayFiles();
            ASSERT_EQ(stray.size(), 1u);
            EXPECT_EQ(stray[0].rfind("defaults.json.corrupt-", 0), 0u) << stray[0];
            EXPECT_EQ(readFile(file.parent_path() / stray[0]), *c.content);
            break;
        }
        case After::untouched:
            if (c.content) {
                std::error_code ec;
                fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, ec);
                EXPECT_TRUE(readFile(file) == *c.content) << "the file is as it was";
            } else {
                EXPECT_TRUE(fs::is_directory(file));
            }
            EXPECT_TRUE(strayFiles().empty());
            break;
        }
    }
}

// A store kept elsewhere through a symbolic link (a dotfiles folder) stays a link: the write goes
// to the end of the chain, atomically beside it, and leaves no temporary file in either folder.
TEST(Prefs, ASymbolicLinkIsKeptAndItsTargetWritten) {
    struct Case {
        const char* what;
        std::optional<std::string> content; // of the link's target; nullopt: the link dangles
        bool chain;                         // through a second, relative link
        json after;                         // the target afterwards
        bool setAside;
    };
    const std::vector<Case> cases = {
        {"link to a file",
         R"({"appLanguage":"pt-BR"})",
         false,
         {{"appLanguage", "pt-BR"}, {K::autoUpdate, false}},
         false},
        {"chain of relative links",
         R"({"appLanguage":"pt-BR"})",
         true,
         {{"appLanguage", "pt-BR"}, {K::autoUpdate, false}},
         false},
        {"corrupt target", "{oops", false, {{K::autoUpdate, false}}, true},
        // The user chose where the store lives; the first write creates it there.
        {"dangling link", std::nullopt, true, {{K::autoUpdate, false}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempHome home;
        const fs::path dotfiles = home.path() / "dotfiles";
        const fs::path target = dotfiles / "gaugelet.json";
        fs::create_directories(dotfiles);
        if (c.content)
            home.write("dotfiles/gaugelet.json", *c.content);
        const fs::path link = Prefs::filePath();
        fs::create_directories(link.parent_path());
        fs::path linkText = target;
        if (c.chain) {
            fs::create_symlink("gaugelet.json", dotfiles / "current");
            linkText = "../../dotfiles/current";
        }
        fs::create_symlink(linkText, link);

        ASSERT_TRUE(Prefs::setBool(K::autoUpdate, false));
        EXPECT_FALSE(Prefs::boolean(K::autoUpdate));
        ASSERT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(fs::read_symlink(link), linkText);
        EXPECT_EQ(json::parse(readFile(target), nullptr, false), c.after);

        EXPECT_TRUE(strayFiles().empty());
        std::vector<std::string> expected = {"gaugelet.json"};
        if (c.chain)
            expected.push_back("current");
        std::vector<std::string> names, aside;
        for (const auto& e : fs::directory_iterator(dotfiles)) {
            const auto name = e.path().filename().string();
            if (name.rfind("gaugelet.json.corrupt-", 0) == 0)
                aside.push_back(readFile(e.path()));
            else
                names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected);
        EXPECT_EQ(aside, c.setAside ? std::vector<std::string>{*c.content} : std::vector<std::string>{});
    }

    // A loop of links cannot be read or written; it is left as it is.
    TempHome home;
    const fs::path link = Prefs::filePath();
    fs::create_directories(link.parent_path());
    fs::create_symlink("loop", link.parent_path() / "defaults.json");
    fs::create_symlink("defaults.json", link.parent_path() / "loop");
    Prefs::registerDefaults();
    EXPECT_EQ(Prefs::integer(K::refreshIntervalMinutes), 15);
    EXPECT_FALSE(Prefs::setInteger(K::refreshIntervalMinutes, 60));
    EXPECT_EQ(fs::read_symlink(link), "loop");
    EXPECT_EQ(fs::read_symlink(link.parent_path() / "loop"), "defaults.json");
}

TEST(Prefs, FailedWriteLeavesTheOldFileWhole) {
    TempHome home;
    ASSERT_TRUE(Prefs::setString("a", "kept"));
    const std::string before = readFile(Prefs::filePath());

    // A file-size limit makes the write run out of room part-way, as on a full disk.
    struct rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool wrote = Prefs::setData("big", std::string(200000, 'x'));
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(wrote);
    EXPECT_EQ(readFile(Prefs::filePath()), before);
    EXPECT_EQ(Prefs::string("a"), "kept");
    EXPECT_FALSE(Prefs::data("big"));
    EXPECT_TRUE(strayFiles().empty());
}

TEST(Prefs, ReadsSeeAnotherProcessesWrites) {
    TempHome home;
    ASSERT_FALSE(writer().empty());
    // Same-sized values written back to back: a reader that trusted file metadata could miss one.
    for (int i = 0; i < 10; ++i) {
        const int64_t mine = 10 + 2 * i, theirs = 11 + 2 * i;
        ASSERT_TRUE(Prefs::setInteger("n", mine));
        ASSERT_EQ(Prefs::integer("n"), mine);
        ASSERT_EQ(runProcess({writer(), "set", "n", std::to_string(theirs)}).exitCode, 0);
        ASSERT_EQ(Prefs::integer("n"), theirs);
    }
}

// A lookup parses the file only when it changed, and reads no byte of it while its stamp is
// settled; another process's write is still seen at once, and a file beyond the cap is never read.
TEST(Prefs, LookupsReadTheFileOnlyWhenItChanged) {
    TempHome home;
    ASSERT_FALSE(writer().empty());
    // Bytes this process has read through read() and its kin so far.
    const auto bytesRead = [] {
        std::ifstream io("/proc/self/io");
        std::string name;
        uint64_t value = 0;
        while (io >> name >> value)
            if (name == "rchar:")
                return value;
        ADD_FAILURE() << "no rchar in /proc/self/io";
        return value;
    };
    // A large file of ours, such as a long usage history leaves.
    const std::string history(1 << 20, 'h');
    ASSERT_TRUE(Prefs::setString("history", history));
    ASSERT_TRUE(Prefs::setInteger("n", 1));
    const fs::path file = Prefs::filePath();
    // Until its change time is older than the settle window, lookups must compare bytes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    const auto settledNow = [&] {
        struct stat st{};
        timespec now{};
        ::stat(file.c_str(), &st);
        ::clock_gettime(CLOCK_REALTIME, &now);
        return double(now.tv_sec - st.st_ctim.tv_sec) + double(now.tv_nsec - st.st_ctim.tv_nsec) / 1e9 >
               Prefs::kSettleSeconds;
    };
    while (!settledNow() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(Prefs::integer("n"), 1);

    uint64_t before = bytesRead();
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(Prefs::integer("n"), 1);
        ASSERT_EQ(Prefs::string("history"), history);
    }
    EXPECT_LT(bytesRead() - before, uint64_t(64 * 1024)) << "200 lookups of a 1 MiB file";

    // Another process's write of the same size, at once.
    ASSERT_EQ(runProcess({writer(), "set", "n", "2"}).exitCode, 0);
    EXPECT_EQ(Prefs::integer("n"), 2);
    EXPECT_EQ(Prefs::string("history"), history);

    // Far beyond the cap (a sparse file, as `truncate -s` leaves): not read, not written.
    fs::resize_file(file, 4 * Prefs::kMaxFileBytes);
    before = bytesRead();
    EXPECT_EQ(Prefs::integer("n"), 0);
    EXPECT_LT(bytesRead() - before, uint64_t(64 * 1024));
    EXPECT_EQ(Prefs::readProblem(), "larger than 8 MiB");
    EXPECT_FALSE(Prefs::setInteger("n", 3));
    EXPECT_EQ(fs::file_size(file), 4 * Prefs::kMaxFileBytes);
    EXPECT_TRUE(strayFiles().empty());
}

TEST(Prefs, TwoProcessesWritingAtOnceLoseNothing) {
    TempHome home;
    ASSERT_FALSE(writer().empty());
    ASSERT_TRUE(Prefs::setString("before", "x"));
    constexpr int kCount = 200;
    std::atomic<int> running = 2;
    std::vector<ProcessResult> results(2);
    std::vector<std::thread> threads;
    for (int p = 0; p < 2; ++p)
        threads.emplace_back([&, p] {
            results[p] = runProcess({writer(), "fill", p == 0 ? "a" : "b", std::to_string(kCount)});
            --running;
        });
    // Meanwhile every look at the file finds a whole document.
    while (running > 0) {
        const std::string text = readFile(Prefs::filePath());
        EXPECT_TRUE(json::accept(text)) << text.size();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (auto& t : threads)
        t.join();
    for (const auto& r : results)
        ASSERT_EQ(r.exitCode, 0) << r.err;

    const json j = fileJSON();
    ASSERT_TRUE(j.is_object());
    EXPECT_EQ(j.size(), size_t(2 * kCount + 1));
    for (int i = 0; i < kCount; ++i) {
        EXPECT_EQ(Prefs::integer("a" + std::to_string(i)), i);
        EXPECT_EQ(Prefs::integer("b" + std::to_string(i)), i);
    }
    EXPECT_EQ(Prefs::string("before"), "x");
    EXPECT_TRUE(strayFiles().empty());
}
