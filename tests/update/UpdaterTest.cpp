#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "UpdaterTestFixture.h"
#include "core/Prefs.h"
#include "platform/HttpClient.h"
#include "platform/HttpHelper.h"
#include "support/Process.h"
#include "support/TempHome.h"
#include "update/UpdateAttempts.h"
#include "update/Updater.h"

namespace fs = std::filesystem;
using Release = Updater::Release;

namespace {
// `body` signed, then changed by `change` (on its "latest").
std::string signedThen(const std::string& body, const std::function<void(nlohmann::json&)>& change) {
    auto doc = nlohmann::json::parse(withSignature(body));
    change(doc["latest"]);
    return doc.dump();
}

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
         Release{"2.0", "G.tar", kDigest, kSize, {}}},
        {"notes holding a number are dropped",
         withSignature(R"({"latest":{"version":"2","file":"G.tar","sha256":")" + kDigest +
                       R"(","notes":{"en":"x","n":3},"size":12}})"),
         200, Release{"2", "G.tar", kDigest, 12, {}}},
        {"the largest image", manifest("2", "G.tar", kDigest, Updater::kMaxImageBytes), 200,
         Release{"2", "G.tar", kDigest, Updater::kMaxImageBytes, {}}},
        {"a size beyond the largest image", manifest("2", "G.tar", kDigest, Updater::kMaxImageBytes + 1), 200,
         std::nullopt},
        {"the largest 64-bit size", manifest("2", "G.tar", kDigest, UINT64_MAX), 200, std::nullopt},
        {"size zero", manifest("2", "G.tar", kDigest, 0), 200, std::nullopt},
        // Signed with a size, which is then taken away or spelled otherwise.
        {"no size",
         signedThen(R"({"latest":{"version":"2","file":"G.tar","sha256":")" + kDigest + R"(","size":12}})",
                    [](nlohmann::json& l) { l.erase("size"); }),
         200, std::nullopt},
        {"size as text",
         signedThen(R"({"latest":{"version":"2","file":"G.tar","sha256":")" + kDigest + R"(","size":12}})",
                    [](nlohmann::json& l) { l["size"] = "12"; }),
         200, std::nullopt},
        {"negative size",
         signedThen(R"({"latest":{"version":"2","file":"G.tar","sha256":")" + kDigest + R"(","size":12}})",
                    [](nlohmann::json& l) { l["size"] = -12; }),
         200, std::nullopt},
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
         Release{"2.0", "a/..b/G..tar", kDigest, kSize, {}}},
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
    const std::string raw = current.signBytes(releaseText("1.1.0", "G.tar", kDigest, kSize));
    const std::string good = base64(raw);
    std::string flipped = raw;
    flipped[10] = char(flipped[10] ^ 0x01);
    // The same bytes spelled another way: a spare bit of the last character set.
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string loose = good;
    loose[85] = alphabet[alphabet.find(good[85]) + 1];
    auto with = [](const std::string& signatureMember) {
        return R"({"latest":{"version":"1.1.0","file":"G.tar","sha256":")" + kDigest + R"(","size":)" +
               std::to_string(kSize) + signatureMember + "}}";
    };
    auto signedAs = [&](const std::string& signature) { return with(R"(,"signature":")" + signature + R"(")"); };
    const Release release{"1.1.0", "G.tar", kDigest, kSize, {}};
    const struct {
        const char* name;
        std::string body;
        bool accepted;
    } cases[] = {
        {"signed by the current key", signedAs(good), true},
        {"signed by the second key, during a rotation",
         signedAs(rotation.signRelease("1.1.0", "G.tar", kDigest, kSize)), true},
        {"upper-case digest, signed in its lower-case form",
         R"({"latest":{"version":"1.1.0","file":"G.tar","sha256":")" + std::string(64, 'A') + R"(","size":)" +
             std::to_string(kSize) + R"(,"signature":")" + good + R"("}})",
         true},
        {"signed by another key", signedAs(stranger.signRelease("1.1.0", "G.tar", kDigest, kSize)), false},
        {"version changed after signing", signedAs(current.signRelease("1.0.9", "G.tar", kDigest, kSize)), false},
        {"file changed after signing", signedAs(current.signRelease("1.1.0", "H.tar", kDigest, kSize)), false},
        {"digest changed after signing", signedAs(current.signRelease("1.1.0", "G.tar", std::string(64, 'b'), kSize)),
         false},
        {"size changed after signing", signedAs(current.signRelease("1.1.0", "G.tar", kDigest, kSize + 1)), false},
        {"the earlier form, without the size",
         signedAs(base64(
             current.signBytes("gaugelet-release-signature-v1\nversion 1.1.0\nfile G.tar\nsha256 " + kDigest + "\n"))),
         false},
        {"one bit of the signature changed", signedAs(base64(flipped)), false},
        {"signature of the fields without the first line",
         signedAs(base64(current.signBytes("version 1.1.0\nfile G.tar\nsha256 " + kDigest + "\nsize " +
                                           std::to_string(kSize) + "\n"))),
         false},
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
    EXPECT_EQ(updater(installed)->fetchLatest(), (Release{"1.1.0", "G.tar", kDigest, kSize, {}}));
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

// The HTTP client keeps to the bound a request names, for a body kept in memory and for one
// streamed into a file; without one, the fixed ceiling applies.
TEST_F(UpdaterTest, TheHttpClientStopsAtTheRequestsBound) {
    const std::string body(100'000, 'x');
    server.serve("/body", body);
    auto http = makeDefaultHttpClient();
    const struct {
        std::uint64_t maxBytes;
        bool whole;
    } cases[] = {{0, true}, {100'000, true}, {1'000'000, true}, {99'999, false}, {1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maxBytes);
        const HttpRequest request{server.base() + "/body", {}, std::chrono::seconds(10), c.maxBytes, std::nullopt};
        const HttpResponse got = http->get(request);
        EXPECT_EQ(got.completed, c.whole) << got.error;
        EXPECT_EQ(got.body.size(), c.whole ? body.size() : 0u);
        const fs::path file = home.path() / "downloaded";
        const HttpResponse loaded = http->download(request, file);
        EXPECT_EQ(loaded.completed, c.whole) << loaded.error;
        EXPECT_EQ(fs::exists(file), c.whole) << "a partial file is removed";
        if (c.whole) {
            EXPECT_EQ(fs::file_size(file), body.size());
        }
        fs::remove(file);
    }
    // The fixed ceiling of a request that names none.
    server.serve("/large", std::string(HttpClient::kMaxBodyBytes + 1, 'x'));
    const HttpRequest unbounded{server.base() + "/large", {}, std::chrono::seconds(30), 0, std::nullopt};
    EXPECT_FALSE(http->get(unbounded).completed);
    EXPECT_FALSE(http->download(unbounded, home.path() / "large").completed);
    EXPECT_FALSE(fs::exists(home.path() / "large"));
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
        {"matching digest", manifest("1.1.0", "updates/G.tar", digest, image.size()), true},
        {"matching upper-case digest", manifest("1.1.0", "updates/G.tar", upper, image.size()), true},
        {"mismatching digest", manifest("1.1.0", "updates/G.tar", kDigest, image.size()), false},
        {"missing image", manifest("1.1.0", "missing.tar", digest, image.size()), false},
        // The server sends more than the signed size, or less: neither is kept.
        {"an image longer than its size", manifest("1.1.0", "updates/G.tar", digest, image.size() - 1), false},
        {"an image shorter than its size", manifest("1.1.0", "updates/G.tar", digest, image.size() + 1), false},
    };
    // In this process (the command-line modes) and in a helper process (the tray application).
    for (auto http : {makeDefaultHttpClient(), HttpHelper::client(gaugeletBinary())}) {
        auto u = updater(installed, {}, http);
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
}

TEST_F(UpdaterTest, WorkingDirectoryIsPrivateToTheUser) {
    struct stat st{};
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
            UpdateAttempts::note("1.1.0");
        auto u = updater(c.from == bundle ? installed : c.from == package ? packaged : home.path() / "build");
        u->setShouldPostpone([&] { return c.postpone; });
        int manifestBefore = server.hits(kManifestPath), imageBefore = server.hits("/G.tar");
        testing::internal::CaptureStderr();
        EXPECT_FALSE(u->checkAndInstall(c.userInitiated)) << c.name;
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(server.hits(kManifestPath) - manifestBefore, c.manifestHits) << c.name;
        EXPECT_EQ(server.hits("/G.tar") - imageBefore, c.imageHits) << c.name;
        EXPECT_FALSE(u->busy()) << c.name;
        EXPECT_EQ(UpdateAttempts::count("1.1.0"), c.attemptsNoted) << c.name;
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
