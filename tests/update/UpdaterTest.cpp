#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "UpdateFixtures.h"
#include "core/Prefs.h"
#include "platform/HttpClient.h"
#include "support/Process.h"
#include "support/TempHome.h"
#include "update/Updater.h"

namespace fs = std::filesystem;
using Release = Updater::Release;

namespace {
const std::string kDigest(64, 'a');

// Waits for a condition instead of sleeping a fixed time.
template <typename F>
bool eventually(F&& condition) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::string variable(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// The key the tests' releases are signed with, and what the tests' updaters trust.
const SigningKey& testKey() {
    static const SigningKey key;
    return key;
}
std::vector<ReleaseSignature::PublicKey> trusted() { return {testKey().publicKey()}; }

// `body` with a "signature" member in "latest" made by `key` over its version, file and digest, as
// the release step signs; unchanged when one of the three is not a string.
std::string withSignature(const std::string& body, const SigningKey& key = testKey()) {
    auto doc = nlohmann::json::parse(body, nullptr, false);
    if (!doc.is_object() || !doc.contains("latest") || !doc["latest"].is_object())
        return body;
    auto& latest = doc["latest"];
    for (const char* k : {"version", "file", "sha256"}) {
        if (!latest.contains(k) || !latest[k].is_string())
            return body;
    }
    std::string digest = latest["sha256"].get<std::string>();
    for (auto& c : digest)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    latest["signature"] =
        key.signRelease(latest["version"].get<std::string>(), latest["file"].get<std::string>(), digest);
    return doc.dump();
}

std::string unsignedManifest(const std::string& version, const std::string& file, const std::string& sha256) {
    return R"({"latest":{"version":")" + version + R"(","file":")" + file + R"(","sha256":")" + sha256 + R"("}})";
}

std::string manifest(const std::string& version, const std::string& file, const std::string& sha256) {
    return withSignature(unsignedManifest(version, file, sha256));
}

// A temporary home, a loopback server named by VELMORA_UPDATE_BASE and an installed bundle of 1.0.0.
class UpdaterTest : public ::testing::Test {
protected:
    void SetUp() override {
        home.setEnv("VELMORA_UPDATE_BASE", server.base());
        Prefs::registerDefaults();
        installed = makeBundle(home.path() / "Applications", kIdentifier, "1.0.0", "old");
    }

    std::shared_ptr<Updater> updater(const fs::path& location, Updater::Options options = {}) {
        return std::make_shared<Updater>(makeDefaultHttpClient(), Bundle::at(location), Updater::Tools::platform(),
                                         options, trusted());
    }
    fs::path workDir() { return *Updater::temporaryDirectory(); }

    TempHome home;
    UpdateServer server;
    fs::path installed;
};

TEST_F(UpdaterTest, ReadsOnlyWellFormedManifests) {
    const struct {
        const char* name;
        std::string body;
        int status;
        std::optional<Release> expected;
    } cases[] = {
        {"complete",
         withSignature(R"({"latest":{"version":"1.4.2","file":"updates/Gaugelet-1.4.2.tar","sha256":")" + kDigest +
                       R"(","size":1234,"notes":{"en":"Fixes","pt-BR":"Correções"}},"other":1})"),
         200, Release{"1.4.2", "updates/Gaugelet-1.4.2.tar", kDigest, 1234, {{"en", "Fixes"}, {"pt-BR", "Correções"}}}},
        {"upper-case digest is lower-cased", manifest("2.0", "G.tar", std::string(64, 'A')), 200,
         Release{"2.0", "G.tar", kDigest, 0, {}}},
        {"notes holding a number are dropped",
         withSignature(R"({"latest":{"version":"2","file":"G.tar","sha256":")" + kDigest +
                       R"(","notes":{"en":"x","n":3},"size":"12"}})"),
         200, Release{"2", "G.tar", kDigest, 0, {}}},
        {"size beyond 64 bits is absent",
         withSignature(R"({"latest":{"version":"2","file":"G.tar","sha256":")" + kDigest +
                       R"(","size":18446744073709551615}})"),
         200, Release{"2", "G.tar", kDigest, 0, {}}},
        {"missing digest", withSignature(R"({"latest":{"version":"2","file":"G.tar"}})"), 200, std::nullopt},
        {"short digest", manifest("2", "G.tar", "ab"), 200, std::nullopt},
        {"digest that is not hexadecimal", manifest("2", "G.tar", std::string(63, 'a') + "g"), 200, std::nullopt},
        {"numeric version", withSignature(R"({"latest":{"version":2,"file":"G.tar","sha256":"ab"}})"), 200,
         std::nullopt},
        {"latest not an object", R"({"latest":"2.0"})", 200, std::nullopt},
        {"not JSON", "<html>", 200, std::nullopt},
        {"error status", manifest("2.0", "G.tar", kDigest), 404, std::nullopt},
        {"version with a path", manifest("1.0/../../x", "G.tar", kDigest), 200, std::nullopt},
        {"version with letters", manifest("2.0-beta", "G.tar", kDigest), 200, std::nullopt},
        {"version with an empty part", manifest("2..0", "G.tar", kDigest), 200, std::nullopt},
        {"version too long", manifest(std::string(40, '1'), "G.tar", kDigest), 200, std::nullopt},
        {"empty version", manifest("", "G.tar", kDigest), 200, std::nullopt},
        {"absolute file", manifest("2.0", "/etc/passwd", kDigest), 200, std::nullopt},
        {"file climbing out", manifest("2.0", "updates/../../G.tar", kDigest), 200, std::nullopt},
        {"file that is only ..", manifest("2.0", "..", kDigest), 200, std::nullopt},
        {"file climbing out in escapes", manifest("2.0", "a/%20x/%2E%2e/G.tar", kDigest), 200, std::nullopt},
        {"file with dots in names", manifest("2.0", "a/..b/G..tar", kDigest), 200,
         Release{"2.0", "a/..b/G..tar", kDigest, 0, {}}},
        {"empty file", manifest("2.0", "", kDigest), 200, std::nullopt},
    };
    auto u = updater(installed);
    for (const auto& c : cases) {
        server.serve(kManifestPath, c.body, c.status);
        EXPECT_EQ(u->fetchLatest(), c.expected) << c.name;
    }
}

// A manifest counts only with a signature by a trusted key over exactly its version, file and
// digest; any other is no manifest, so the image is never even asked for.
TEST_F(UpdaterTest, TakesOnlyManifestsSignedByATrustedKey) {
    const SigningKey& current = testKey();
    const SigningKey rotation, stranger;
    const std::string raw = current.signBytes(releaseText("1.1.0", "G.tar", kDigest));
    const std::string good = base64(raw);
    std::string flipped = raw;
    flipped[10] = char(flipped[10] ^ 0x01);
    // The same bytes spelled another way: a spare bit of the last character set.
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string loose = good;
    loose[85] = alphabet[alphabet.find(good[85]) + 1];
    auto with = [](const std::string& signatureMember) {
        return R"({"latest":{"version":"1.1.0","file":"G.tar","sha256":")" + kDigest + R"(")" + signatureMember + "}}";
    };
    auto signedAs = [&](const std::string& signature) { return with(R"(,"signature":")" + signature + R"(")"); };
    const Release release{"1.1.0", "G.tar", kDigest, 0, {}};
    const struct {
        const char* name;
        std::string body;
        bool accepted;
    } cases[] = {
        {"signed by the current key", signedAs(good), true},
        {"signed by the second key, during a rotation", signedAs(rotation.signRelease("1.1.0", "G.tar", kDigest)),
         true},
        {"upper-case digest, signed in its lower-case form",
         R"({"latest":{"version":"1.1.0","file":"G.tar","sha256":")" + std::string(64, 'A') + R"(","signature":")" +
             good + R"("}})",
         true},
        {"signed by another key", signedAs(stranger.signRelease("1.1.0", "G.tar", kDigest)), false},
        {"version changed after signing", signedAs(current.signRelease("1.0.9", "G.tar", kDigest)), false},
        {"file changed after signing", signedAs(current.signRelease("1.1.0", "H.tar", kDigest)), false},
        {"digest changed after signing", signedAs(current.signRelease("1.1.0", "G.tar", std::string(64, 'b'))), false},
        {"one bit of the signature changed", signedAs(base64(flipped)), false},
        {"signature of the fields without the first line",
         signedAs(base64(current.signBytes("version 1.1.0\nfile G.tar\nsha256 " + kDigest + "\n"))), false},
        {"no signature", with(""), false},
        {"empty signature", signedAs(""), false},
        {"signature that is not base64", signedAs(std::string(86, '!') + "=="), false},
        {"signature with a line break in its base64",
         with(R"(,"signature":")" + good.substr(0, 40) + "\\n" + good.substr(40) + R"(")"), false},
        {"signature without its padding", signedAs(good.substr(0, 86)), false},
        {"signature in a non-canonical spelling", signedAs(loose), false},
        {"signature one byte short", signedAs(base64(raw.substr(0, 63))), false},
        {"signature one byte long", signedAs(base64(raw + '\0')), false},
        {"signature that is a number", with(R"(,"signature":12)"), false},
    };
    const std::vector<ReleaseSignature::PublicKey> keys = {current.publicKey(), rotation.publicKey()};
    auto u = std::make_shared<Updater>(makeDefaultHttpClient(), Bundle::at(installed), Updater::Tools::platform(),
                                       Updater::Options(), keys);
    server.serve("/G.tar", "image");
    for (const auto& c : cases) {
        server.serve(kManifestPath, c.body);
        EXPECT_EQ(u->fetchLatest(), c.accepted ? std::optional(release) : std::nullopt) << c.name;
        // An accepted manifest leads to the download (whose digest then fails); a refused one to nothing.
        const int before = server.hits("/G.tar");
        testing::internal::CaptureStderr();
        EXPECT_FALSE(u->checkAndInstall(true)) << c.name;
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(server.hits("/G.tar") - before, c.accepted ? 1 : 0) << c.name;
    }
}

// The program's own updater trusts the keys of the release keys file and nothing else; the update
// base named in the environment changes where it asks, never whom it believes.
TEST_F(UpdaterTest, TheProgramTrustsOnlyTheKeysItWasBuiltWith) {
    std::vector<ReleaseSignature::PublicKey> fromFile;
    std::ifstream keys(variable("RELEASE_KEYS_FILE"));
    ASSERT_TRUE(keys) << "RELEASE_KEYS_FILE";
    for (std::string line; std::getline(keys, line);) {
        if (line.empty() || line.front() == '#')
            continue;
        auto key = ReleaseSignature::decodeKey(line);
        ASSERT_TRUE(key) << line;
        fromFile.push_back(*key);
    }
    EXPECT_FALSE(fromFile.empty());
    EXPECT_LE(fromFile.size(), 2u);
    EXPECT_EQ(ReleaseSignature::builtInKeys(), fromFile);

    server.serve(kManifestPath, manifest("1.1.0", "G.tar", kDigest));
    Updater product(makeDefaultHttpClient(), Bundle::at(installed));
    EXPECT_EQ(product.fetchLatest(), std::nullopt);
    EXPECT_EQ(server.hits(kManifestPath), 1) << "asked at the loopback base, and refused";
    EXPECT_EQ(updater(installed)->fetchLatest(), (Release{"1.1.0", "G.tar", kDigest, 0, {}}));
}

TEST_F(UpdaterTest, UsesTheBuiltInHttpsBaseUnlessTheVariableIsAUrl) {
    const struct {
        std::optional<std::string> variable;
        std::string base;
    } cases[] = {
        {std::nullopt, "https://updates.velmora.app"},
        {"http://127.0.0.1:8080/mirror/", "http://127.0.0.1:8080/mirror"},
        {"not a url", "https://updates.velmora.app"},
        {"", "https://updates.velmora.app"},
    };
    for (const auto& c : cases) {
        home.setEnv("VELMORA_UPDATE_BASE", c.variable);
        EXPECT_EQ(Updater::baseURL(), c.base) << c.variable.value_or("(unset)");
    }

    // Without the variable the manifest is asked of the built-in base, over https.
    struct Recorder : HttpClient {
        std::vector<std::string> urls;
        HttpResponse get(const HttpRequest& r) override {
            urls.push_back(r.url);
            return {};
        }
        HttpResponse download(const HttpRequest& r, const fs::path&) override {
            urls.push_back(r.url);
            return {};
        }
    };
    home.setEnv("VELMORA_UPDATE_BASE", std::nullopt);
    auto recorder = std::make_shared<Recorder>();
    Updater u(recorder, Bundle::at(installed));
    EXPECT_EQ(u.fetchLatest(), std::nullopt);
    EXPECT_EQ(recorder->urls, std::vector<std::string>{"https://updates.velmora.app/updates/gaugelet-linux.json"});
}

TEST(UpdaterVersionTest, ComparesDottedNumbers) {
    const struct {
        const char* a;
        const char* b;
        bool newer;
    } cases[] = {
        {"1.10", "1.9", true},     {"1.9", "1.10", false},
        {"1.2", "1.2.0", false},   {"1.2.0", "1.2", false},
        {"1.2.3", "1.2.3", false}, {"1.0.1", "1.0", true},
        {"0.0.1", "0", true},      {"1..3", "1.2", true},
        {"2.0b", "2.0", false},    {"2.1b", "2.0", false},
        {"+2", "1", true},         {"-1", "0", false},
        {"+-1", "-2", true},       {"99999999999999999999", "1", false},
        {"", "0", false},          {"2", "10", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Updater::isNewer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

TEST_F(UpdaterTest, CurrentVersionIsTheBundlesOrZero) {
    EXPECT_EQ(updater(installed)->currentVersion(), "1.0.0");
    EXPECT_EQ(updater(home.path() / "build")->currentVersion(), "0");
}

TEST_F(UpdaterTest, DownloadKeepsOnlyAVerifiedImageUnderItsFinalName) {
    const std::string image = "image bytes";
    fs::path scratch = home.write("scratch", image);
    const std::string digest = sha256Of(scratch);
    std::string upper = digest;
    for (auto& c : upper)
        c = char(std::toupper(c));
    server.serve("/updates/G.tar", image);
    server.serve("/missing.tar", image, 404);
    const fs::path final = workDir() / "Gaugelet-1.1.0.tar";

    const struct {
        const char* name;
        std::string body;
        bool verified;
    } cases[] = {
        {"matching digest", manifest("1.1.0", "updates/G.tar", digest), true},
        {"matching upper-case digest", manifest("1.1.0", "updates/G.tar", upper), true},
        {"mismatching digest", manifest("1.1.0", "updates/G.tar", kDigest), false},
        {"missing image", manifest("1.1.0", "missing.tar", digest), false},
    };
    auto u = updater(installed);
    for (const auto& c : cases) {
        // A stale file of an earlier attempt is replaced, never returned.
        home.write(fs::relative(final, home.path()).string(), "stale");
        fs::remove(final);
        auto release = Updater::parseManifest(c.body, trusted());
        ASSERT_TRUE(release) << c.name;
        testing::internal::CaptureStderr();
        auto got = u->download(*release);
        std::string log = testing::internal::GetCapturedStderr();
        if (c.verified) {
            EXPECT_EQ(got, final) << c.name;
            EXPECT_EQ(readFile(final), image) << c.name;
            EXPECT_EQ(entries(workDir()), std::vector<std::string>{"Gaugelet-1.1.0.tar"}) << c.name;
        } else {
            EXPECT_EQ(got, std::nullopt) << c.name;
            EXPECT_TRUE(entries(workDir()).empty()) << c.name;
        }
        bool mismatch = std::string(c.name) == "mismatching digest";
        EXPECT_EQ(log, mismatch ? "Updater: checksum mismatch, discarding download\n" : "") << c.name;
    }
}

TEST_F(UpdaterTest, WorkingDirectoryIsPrivateToTheUser) {
    struct stat st {};
    fs::path cacheDir = home.path() / ".cache/gaugelet";
    EXPECT_EQ(Updater::temporaryDirectory(), cacheDir);
    ASSERT_EQ(::lstat(cacheDir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // An existing one that is too open is closed.
    ::chmod(cacheDir.c_str(), 0777);
    EXPECT_EQ(Updater::temporaryDirectory(), cacheDir);
    ::lstat(cacheDir.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // The runtime directory comes first.
    fs::create_directories(home.path() / "run");
    home.setEnv("XDG_RUNTIME_DIR", (home.path() / "run").string());
    EXPECT_EQ(Updater::temporaryDirectory(), home.path() / "run/gaugelet");

    // A link planted in its place is refused, and so is a folder of another user.
    fs::remove(home.path() / "run/gaugelet");
    fs::create_directories(home.path() / "elsewhere");
    fs::create_directory_symlink(home.path() / "elsewhere", home.path() / "run/gaugelet");
    EXPECT_EQ(Updater::temporaryDirectory(), std::nullopt);
    if (::geteuid() == 0) {
        fs::remove(home.path() / "run/gaugelet");
        fs::create_directory(home.path() / "run/gaugelet");
        ASSERT_EQ(::chown((home.path() / "run/gaugelet").c_str(), 65534, 65534), 0);
        EXPECT_EQ(Updater::temporaryDirectory(), std::nullopt);
    }
}

TEST_F(UpdaterTest, ChecksInstallOnlyWhenEveryGateIsOpen) {
    // The image never verifies, so a check that gets as far as the download stops there.
    server.serve(kManifestPath, manifest("1.1.0", "G.tar", kDigest));
    server.serve("/G.tar", "image");
    // A copy installed by the Debian package: its folder is writable here when the tests run as
    // root, as it is for root on a real system, so only the mark in its Info.plist stops it.
    const fs::path packaged = makeBundle(home.path() / "usr/lib/gaugelet", kIdentifier, "1.0.0", "old");
    std::string plist = readFile(packaged / "Contents/Info.plist");
    plist.replace(plist.rfind("</dict>"), 7, "<key>GaugeletPackageManager</key><string>dpkg</string></dict>");
    home.write(fs::relative(packaged / "Contents/Info.plist", home.path()).string(), plist);
    ASSERT_EQ(Bundle::at(packaged).packageManager, "dpkg");
    enum From { bundle, buildFolder, package };
    const struct {
        const char* name;
        From from;
        int attemptsNoted;
        bool postpone;
        bool userInitiated;
        bool autoUpdate;
        int manifestHits;
        int imageHits;
    } cases[] = {
        {"all gates open", bundle, 0, false, false, true, 1, 1},
        {"two attempts noted", bundle, 2, false, false, true, 1, 1},
        {"three attempts noted", bundle, 3, false, false, true, 1, 0},
        {"postponed", bundle, 0, true, false, true, 1, 0},
        {"started from the build folder", buildFolder, 0, false, true, true, 1, 0},
        {"installed by a package manager", package, 0, false, false, true, 1, 0},
        {"installed by a package manager, asked by the user", package, 0, false, true, true, 1, 0},
        {"automatic updates off", bundle, 0, false, false, false, 0, 0},
        {"automatic updates off, asked by the user", bundle, 0, false, true, false, 1, 1},
    };
    for (const auto& c : cases) {
        TempHome caseHome;
        caseHome.setEnv("VELMORA_UPDATE_BASE", server.base());
        Prefs::setBool(Prefs::Keys::autoUpdate, c.autoUpdate);
        for (int i = 0; i < c.attemptsNoted; ++i)
            Prefs::noteUpdateAttempt("1.1.0");
        auto u = updater(c.from == bundle ? installed : c.from == package ? packaged : home.path() / "build");
        u->setShouldPostpone([&] { return c.postpone; });
        int manifestBefore = server.hits(kManifestPath), imageBefore = server.hits("/G.tar");
        testing::internal::CaptureStderr();
        EXPECT_FALSE(u->checkAndInstall(c.userInitiated)) << c.name;
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(server.hits(kManifestPath) - manifestBefore, c.manifestHits) << c.name;
        EXPECT_EQ(server.hits("/G.tar") - imageBefore, c.imageHits) << c.name;
        EXPECT_FALSE(u->busy()) << c.name;
        EXPECT_EQ(Prefs::updateAttempts("1.1.0"), c.attemptsNoted) << c.name;
    }
}

TEST_F(UpdaterTest, ASecondCheckWhileOneRunsMakesNoRequest) {
    server.serve(kManifestPath, manifest("1.0.0", "G.tar", kDigest));
    auto u = updater(installed);
    server.hold();
    std::thread first([&] { EXPECT_FALSE(u->checkAndInstall(true)); });
    ASSERT_TRUE(eventually([&] { return server.hits(kManifestPath) == 1; }));
    EXPECT_TRUE(u->busy());
    EXPECT_FALSE(u->checkAndInstall(true));
    server.release();
    first.join();
    EXPECT_EQ(server.hits(kManifestPath), 1);
    EXPECT_FALSE(u->busy());
}

TEST_F(UpdaterTest, ScheduledChecksRunAfterTheDelayAndDaily) {
    struct FakeTimer : Updater::Timer {
        std::shared_ptr<bool> stopped = std::make_shared<bool>(false);
        ~FakeTimer() override { *stopped = true; }
    };
    struct FakeScheduler : Updater::Scheduler {
        std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> onceJobs;
        std::vector<std::function<void()>> repeatingJobs;
        std::vector<std::chrono::milliseconds> intervals, tolerances;
        std::vector<std::shared_ptr<bool>> stopped;
        void once(std::chrono::milliseconds d, std::function<void()> job) override { onceJobs.emplace_back(d, job); }
        std::unique_ptr<Updater::Timer> repeating(std::chrono::milliseconds i, std::chrono::milliseconds t,
                                                  std::function<void()> job) override {
            intervals.push_back(i);
            tolerances.push_back(t);
            repeatingJobs.push_back(job);
            auto timer = std::make_unique<FakeTimer>();
            stopped.push_back(timer->stopped);
            return timer;
        }
    };
    server.serve(kManifestPath, manifest("1.0.0", "G.tar", kDigest));
    auto u = updater(installed);
    FakeScheduler scheduler;
    u->start(scheduler);
    u->start(scheduler); // again: the first daily timer is replaced
    ASSERT_EQ(scheduler.onceJobs.size(), 2u);
    ASSERT_EQ(scheduler.repeatingJobs.size(), 2u);
    EXPECT_EQ(scheduler.onceJobs[0].first, std::chrono::seconds(12));
    EXPECT_EQ(scheduler.intervals[1], std::chrono::hours(24));
    EXPECT_EQ(scheduler.tolerances[1], std::chrono::hours(1));
    EXPECT_TRUE(*scheduler.stopped[0]);
    EXPECT_FALSE(*scheduler.stopped[1]);

    scheduler.onceJobs[0].second();
    ASSERT_TRUE(eventually([&] { return server.hits(kManifestPath) == 1 && !u->busy(); }));
    scheduler.repeatingJobs[1]();
    ASSERT_TRUE(eventually([&] { return server.hits(kManifestPath) == 2 && !u->busy(); }));

    // Timer jobs that outlive the updater do nothing.
    std::weak_ptr<Updater> weak = u;
    u.reset();
    ASSERT_TRUE(eventually([&] { return weak.expired(); }));
    scheduler.repeatingJobs[1]();
    EXPECT_EQ(server.hits(kManifestPath), 2);
}
} // namespace

namespace {
TEST_F(UpdaterTest, StagesOnlyTheExpectedApplicationFromTheImage) {
    const fs::path unidentified = makeBundle(home.path() / "Unidentified", std::nullopt, "1.0.0", "old");
    const struct {
        const char* name;
        bool withApp;
        std::optional<std::string> identifier;
        std::optional<std::string> version;
        bool runningHasIdentifier;
        bool staged;
    } cases[] = {
        {"expected application", true, kIdentifier, "1.1.0", true, true},
        {"another version", true, kIdentifier, "1.1.1", true, false},
        {"no version", true, kIdentifier, std::nullopt, true, false},
        {"another identifier", true, "com.example.other", "1.1.0", true, false},
        {"no identifier in the image only", true, std::nullopt, "1.1.0", true, false},
        {"no identifier on either side", true, std::nullopt, "1.1.0", false, true},
        {"no application in the image", false, kIdentifier, "1.1.0", true, false},
    };
    const Release release{"1.1.0", "G.tar", kDigest, 0, {}};
    const fs::path staging = workDir() / "Gaugelet-staged-1.1.0";
    for (const auto& c : cases) {
        fs::path source = home.path() / "sources" / c.name;
        if (c.withApp)
            makeBundle(source, c.identifier, c.version, "new");
        else
            home.write(fs::relative(source / "Other.app/Contents/Info.plist", home.path()).string(),
                       infoPlist(c.identifier, c.version));
        fs::path image = home.path() / "images" / (std::string(c.name) + ".tar");
        packImage(source, image);
        // What an earlier failed attempt left is replaced, never merged.
        home.write(fs::relative(staging / "Gaugelet.app/stale", home.path()).string(), "stale");

        auto u = updater(c.runningHasIdentifier ? installed : unidentified);
        auto got = u->mountAndStage(image, release);
        if (c.staged) {
            EXPECT_EQ(got, staging / "Gaugelet.app") << c.name;
            EXPECT_EQ(readFile(staging / "Gaugelet.app/Contents/content"), "new") << c.name;
            EXPECT_FALSE(fs::exists(staging / "Gaugelet.app/stale")) << c.name;
        } else {
            EXPECT_EQ(got, std::nullopt) << c.name;
        }
        fs::remove_all(staging);
        EXPECT_EQ(entries(workDir()), std::vector<std::string>{}) << c.name << ": the mount point is gone";
    }
}

TEST_F(UpdaterTest, AnImageThatIsNotAnArchiveIsRefused) {
    fs::path image = home.write("image.tar", "not an archive");
    EXPECT_EQ(updater(installed)->mountAndStage(image, Release{"1.1.0", "G.tar", kDigest, 0, {}}), std::nullopt);
    EXPECT_EQ(entries(workDir()), std::vector<std::string>{});
}
} // namespace

namespace {
// Whether a process still runs (a zombie waiting for its reaper does not).
bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

void replaceWith(const std::string& from, const fs::path& to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

// An image whose application has the right identifier and version but cannot start on this machine
// is refused before the swap: nothing is handed over, the installed bundle stays as it was, the
// download and the staged copy are gone, and one line says why.
TEST_F(UpdaterTest, AStagedBundleThatCannotStartHereIsNeverSwappedIn) {
    ASSERT_FALSE(variable("NEEDS_ABSENT_LIBRARY").empty());
    const fs::path pidFile = home.path() / "hanging child";
    const fs::path elsewhere = writeTool(home.path() / "tools", "gaugelet", loadCheckAnswer + "exit 0\n");
    using Change = std::function<void(const fs::path& macos)>;
    auto script = [](const std::string& body) -> Change {
        return [body](const fs::path& macos) { writeTool(macos, "gaugelet", body); };
    };
    const struct {
        const char* name;
        Change change;
        std::chrono::milliseconds limit = Updater::Options().stagedCheckTimeout;
    } cases[] = {
        {"no executable", [](const fs::path& m) { fs::remove(m / "gaugelet"); }},
        {"no interface module", [](const fs::path& m) { fs::remove(m / "gaugelet-ui.so"); }},
        {"executable without execute permission",
         [](const fs::path& m) {
             fs::permissions(m / "gaugelet", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                                 fs::perms::others_read);
         }},
        {"executable is a folder",
         [](const fs::path& m) {
             fs::remove(m / "gaugelet");
             fs::create_directory(m / "gaugelet");
         }},
        {"executable is a link out of the bundle",
         [&](const fs::path& m) {
             fs::remove(m / "gaugelet");
             fs::create_symlink(elsewhere, m / "gaugelet");
         }},
        {"answers, then exits with an error", script(loadCheckAnswer + "exit 3\n")},
        {"exits with 0 without the answer", script("exit 0\n")},
        {"answers, then crashes", script(loadCheckAnswer + "kill -SEGV $$\n")},
        {"executable needs a library missing here",
         [](const fs::path& m) { replaceWith(variable("NEEDS_ABSENT_LIBRARY"), m / "gaugelet"); }},
        {"interface module that is no library",
         [](const fs::path& m) { replaceWith(gaugeletBinary(), m / "gaugelet"); }},
        {"interface module needs a library missing here",
         [](const fs::path& m) {
             replaceWith(gaugeletBinary(), m / "gaugelet");
             replaceWith(variable("MODULE_NEEDS_ABSENT_LIBRARY"), m / "gaugelet-ui.so");
         }},
        // Answers at once but never ends; what it started is ended with it. The limit leaves the
        // script ample time to note its child first.
        {"hangs past the time limit",
         script(loadCheckAnswer + "sleep 600 &\necho \"$!\" > " + quoted(pidFile.string()) + "\nwait\n"),
         std::chrono::seconds(2)},
    };
    const std::string before = readFile(installed / "Contents/MacOS/gaugelet");
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = "images/" + std::to_string(++n) + ".tar";
        const fs::path source = home.path() / "sources" / std::to_string(n);
        makeBundle(source, kIdentifier, "1.1.0", "new");
        c.change(source / "Gaugelet.app/Contents/MacOS");
        const fs::path image = home.path() / file;
        packImage(source, image);
        server.serve("/" + file, readFile(image));
        server.serve(kManifestPath, manifest("1.1.0", file, sha256Of(image)));

        Updater::Options options;
        options.stagedCheckTimeout = c.limit;
        auto u = updater(installed, options);
        bool quitRequested = false;
        u->setQuitHandler([&] { quitRequested = true; });
        testing::internal::CaptureStderr();
        EXPECT_FALSE(u->checkAndInstall(true));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(Updater::kStagedDoesNotStart) + "\n");
        EXPECT_EQ(server.hits("/" + file), 1) << "downloaded and staged, then refused";
        EXPECT_FALSE(quitRequested);
        EXPECT_EQ(Prefs::updateAttempts("1.1.0"), 0);
        EXPECT_EQ(entries(workDir()), std::vector<std::string>{}) << "image, staging and mount point are gone";
        EXPECT_EQ(entries(home.path() / "Applications"), std::vector<std::string>{"Gaugelet.app"});
        EXPECT_EQ(readFile(installed / "Contents/content"), "old");
        EXPECT_EQ(readFile(installed / "Contents/MacOS/gaugelet"), before);
    }
    std::ifstream pidText(pidFile);
    pid_t hanging = 0;
    ASSERT_TRUE(pidText >> hanging);
    EXPECT_TRUE(eventually([&] { return !running(hanging); }));
}

// The program this build makes passes the check: its load check loads the interface module and
// the D-Bus services module.
TEST_F(UpdaterTest, TheRealProgramPassesTheStagedCheck) {
    const std::string module = variable("GAUGELET_UI_MODULE");
    if (module.empty())
        GTEST_SKIP() << "built without the interface module";
    const fs::path source = home.path() / "source";
    makeBundle(source, kIdentifier, "1.1.0", "new");
    replaceWith(gaugeletBinary(), source / "Gaugelet.app/Contents/MacOS/gaugelet");
    replaceWith(module, source / "Gaugelet.app/Contents/MacOS/gaugelet-ui.so");
    replaceWith(variable("GAUGELET_DBUS_MODULE"), source / "Gaugelet.app/Contents/MacOS/gaugelet-dbus.so");
    const fs::path image = home.path() / "image.tar";
    packImage(source, image);

    testing::internal::CaptureStderr();
    auto staged = updater(installed)->mountAndStage(image, Release{"1.1.0", "G.tar", kDigest, 0, {}});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(staged, workDir() / "Gaugelet-staged-1.1.0/Gaugelet.app");
    EXPECT_EQ(entries(workDir()), std::vector<std::string>{"Gaugelet-staged-1.1.0"});
    EXPECT_EQ(readFile(workDir() / "Gaugelet-staged-1.1.0/Gaugelet.app/Contents/MacOS/gaugelet"),
              readFile(gaugeletBinary()));
}

// The same program without its D-Bus services module fails its load check, so the image is
// refused rather than installed without keychain, notifications and wake.
TEST_F(UpdaterTest, TheRealProgramWithoutItsDBusModuleIsRefused) {
    const std::string module = variable("GAUGELET_UI_MODULE");
    if (module.empty())
        GTEST_SKIP() << "built without the interface module";
    const fs::path source = home.path() / "source";
    makeBundle(source, kIdentifier, "1.1.0", "new");
    replaceWith(gaugeletBinary(), source / "Gaugelet.app/Contents/MacOS/gaugelet");
    replaceWith(module, source / "Gaugelet.app/Contents/MacOS/gaugelet-ui.so");
    const fs::path image = home.path() / "image.tar";
    packImage(source, image);

    testing::internal::CaptureStderr();
    auto staged = updater(installed)->mountAndStage(image, Release{"1.1.0", "G.tar", kDigest, 0, {}});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(Updater::kStagedDoesNotStart) + "\n");
    EXPECT_EQ(staged, std::nullopt);
    EXPECT_TRUE(entries(workDir()).empty());
}
} // namespace
