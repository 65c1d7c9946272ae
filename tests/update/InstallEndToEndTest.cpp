#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

#include "UpdateFixtures.h"
#include "core/Prefs.h"
#include "support/Process.h"
#include "support/TempHome.h"
#include "update/UpdateAttempts.h"
#include "update/Updater.h"

namespace fs = std::filesystem;

namespace {
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string nextVersion(const std::string& v) {
    auto dot = v.rfind('.');
    return v.substr(0, dot + 1) + std::to_string(std::stoll(v.substr(dot + 1)) + 1);
}

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

// The installed bundle of this build is replaced by the next version, published and signed by the
// release step on a loopback server, through one real check of a running copy. Served with a
// manifest changed after signing, the same release is refused before anything is downloaded.
TEST(InstallEndToEndTest, ReplacesTheInstalledBundleWithTheNextRelease) {
    TempHome home;
    // The maker's key pair, made as a maker makes one, outside the source tree.
    fs::create_directories(home.path() / "keys");
    const fs::path privateKey = home.path() / "keys" / "release.pem";
    auto made = runProcess({env("RELEASE_KEYGEN"), privateKey.string()});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const std::string publicKey = trimmed(made.out);
    ASSERT_TRUE(ReleaseSignature::decodeKey(publicKey)) << made.out;

    const std::string current = GAUGELET_VERSION;
    const std::string next = nextVersion(current);
    const fs::path apps = home.path() / "Applications folder";

    // The launcher entry and icon go to a folder of their own, leaving the bundle alone in `apps`.
    auto installed =
        runProcess({env("CMAKE_COMMAND"), "--install", env("GAUGELET_BUILD_DIR"), "--prefix", apps.string()},
                   {{"GAUGELET_INSTALL_DATADIR", (home.path() / "share").string()}});
    ASSERT_EQ(installed.exitCode, 0) << installed.err;
    const fs::path target = apps / "Gaugelet.app";
    Bundle before = Bundle::at(target);
    EXPECT_EQ(before.identifier, "com.velmora.gaugelet");
    EXPECT_EQ(before.shortVersion, current);
    EXPECT_TRUE(fs::is_regular_file(target / "Contents/MacOS/gaugelet"));

    // The next release: the same bundle with its version raised and a file to recognise it by.
    const fs::path build = home.path() / "next" / "Gaugelet.app";
    fs::create_directories(build.parent_path());
    ASSERT_EQ(runProcess({"/bin/cp", "-a", target.string(), build.string()}).exitCode, 0);
    std::string plist = readFile(build / "Contents/Info.plist");
    const std::string from = "<string>" + current + "</string>";
    for (auto at = plist.find(from); at != std::string::npos; at = plist.find(from, at))
        plist.replace(at, from.size(), "<string>" + next + "</string>");
    std::ofstream(build / "Contents/Info.plist", std::ios::trunc) << plist;
    home.write(fs::relative(build / "Contents/Resources/next-release", home.path()).string(), next);
    auto released = runProcess({env("RELEASE_SCRIPT"), build.string(), (home.path() / "site").string()},
                               {{"GAUGELET_RELEASE_KEY", privateKey.string()}});
    ASSERT_EQ(released.exitCode, 0) << released.err;
    const std::string manifest = readFile(home.path() / "site" / std::string(kManifestPath).substr(1));
    ASSERT_NE(manifest.find("\"signature\": \""), std::string::npos) << manifest;

    UpdateServer server;
    server.serveDirectory(home.path() / "site");
    const fs::path openLog = home.path() / "opened";
    const fs::path open =
        writeTool(home.path() / "tools", "open-app", "printf '%s\\n' \"$*\" >> " + quoted(openLog.string()) + "\n");
    const std::string image = "/updates/Gaugelet-" + next + ".tar";

    // Through a shell that reaps the driver as soon as it quits, as a session would, and keeps the
    // script's output off our pipes. The driver trusts the key made above, as a build of this
    // maker's tree would.
    const fs::path output = home.path() / "driver output";
    auto check = [&] {
        auto run = runProcess({"/bin/sh", "-c", "\"$0\" \"$1\" \"$2\" \"$3\" > \"$4\" 2>&1", env("UPDATE_DRIVER"),
                               target.string(), open.string(), publicKey, output.string()},
                              {{"VELMORA_UPDATE_BASE", server.base()}});
        EXPECT_EQ(run.exitCode, 0);
    };

    // Whoever holds the server changes the manifest: another digest (for an image of their own), a
    // higher version, another file. Each is no manifest at all.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string m = manifest;
        auto at = m.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? m : m.replace(at, from.size(), to);
    };
    const std::string digest = sha256Of(home.path() / "site" / image.substr(1));
    const std::string size = std::to_string(fs::file_size(home.path() / "site" / image.substr(1)));
    const std::vector<std::string> tampered = {
        replaced(digest, std::string(64, '0')),
        replaced("\"size\": " + size, "\"size\": " + size + "0"),
        replaced("\"version\": \"" + next + "\"", "\"version\": \"" + nextVersion(next) + "\""),
        replaced("\"file\": \"updates/", "\"file\": \"mirror/updates/"),
    };
    for (const auto& body : tampered) {
        server.serve(kManifestPath, body);
        check();
        EXPECT_EQ(readFile(output), "handedOver=0 quitRequested=0\n") << body;
    }
    EXPECT_EQ(server.hits(kManifestPath), int(tampered.size()));
    EXPECT_EQ(server.hits(image), 0) << "nothing is downloaded for a manifest that does not verify";
    EXPECT_EQ(Bundle::at(target).shortVersion, current);
    EXPECT_EQ(UpdateAttempts::count(next), 0);

    // The manifest as the release step signed it.
    server.serve(kManifestPath, manifest);
    check();

    // The script runs on after the driver has quit; it ends by removing itself.
    const fs::path work = *Updater::temporaryDirectory();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!entries(work).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));

    EXPECT_EQ(readFile(output), "handedOver=1 quitRequested=1\n");
    EXPECT_EQ(entries(work), std::vector<std::string>{}) << "image, staging, script and marker are gone";
    EXPECT_EQ(Bundle::at(target).shortVersion, next);
    EXPECT_EQ(readFile(target / "Contents/Resources/next-release"), next);
    EXPECT_EQ(entries(apps), std::vector<std::string>{"Gaugelet.app"}) << "no backup left";
    EXPECT_EQ(UpdateAttempts::count(next), 1);
    EXPECT_EQ(readFile(openLog), target.string() + "/Contents/MacOS/gaugelet\n");
    EXPECT_EQ(server.hits(kManifestPath), int(tampered.size()) + 1);
    EXPECT_EQ(server.hits(image), 1);
}

// The working folder is often a small memory-backed one: a release that would not fit there twice
// (the image and the copy unpacked from it) is not downloaded at all, nor one whose staged copy
// would not fit beside the installed bundle. The folders are small tmpfs mounts of a mount
// namespace of the driver's own: the working folder one of 1 MiB, the installed bundle's folder
// one of the case's size, or the home folder's file system.
TEST(InstallEndToEndTest, NoDownloadWithoutRoomForTheRelease) {
    ASSERT_EQ(runProcess({"/usr/bin/unshare", "-Urm", "/bin/true"}).exitCode, 0)
        << "needs a user and mount namespace of its own (unshare from util-linux)";
    TempHome home;
    UpdateServer server;
    const SigningKey key;
    const fs::path bundle = makeBundle(home.path() / "Applications", kIdentifier, "1.0.0", "old");
    const fs::path smallApps = home.path() / "small apps";
    fs::create_directories(smallApps);
    const fs::path runtime = home.path() / "run";
    fs::create_directories(runtime);
    const fs::path open = writeTool(home.path() / "tools", "open-app", "exit 0\n");
    const std::string digest(64, 'a');
    const struct {
        const char* what;
        std::uintmax_t size;
        const char* appsFolderSize; // empty: the bundle stays in the home folder
        bool room;
    } cases[] = {
        {"a release that fits twice", 450 * 1024, "", true},
        {"a release that does not", 600 * 1024, "", false},
        {"a release that fits twice and beside the bundle", 300 * 1024, "1m", true},
        {"a release that fits twice but not beside the bundle", 300 * 1024, "256k", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server.serve("/G" + std::to_string(c.size) + ".tar", std::string(c.size, 'x'));
        const std::string file = "G" + std::to_string(c.size) + ".tar";
        server.serve(kManifestPath, R"({"latest":{"version":"1.1.0","file":")" + file + R"(","sha256":")" + digest +
                                        R"(","size":)" + std::to_string(c.size) + R"(,"signature":")" +
                                        key.signRelease("1.1.0", file, digest, c.size) + R"("}})");
        const int hitsBefore = server.hits("/" + file);
        const bool small = *c.appsFolderSize != '\0';
        const fs::path running = small ? smallApps / "Gaugelet.app" : bundle;
        auto run = runProcess({"/usr/bin/unshare", "-Urm", "/bin/sh", "-c",
                               "mount -t tmpfs -o size=1m,mode=0700 tmpfs \"$0\" &&"
                               " if [ -n \"$1\" ]; then"
                               " mount -t tmpfs -o size=\"$1\" tmpfs \"$2\" && cp -a \"$3\" \"$2/\" || exit 9; fi &&"
                               " shift 3 && exec \"$@\"",
                               runtime.string(), c.appsFolderSize, smallApps.string(), bundle.string(),
                               env("UPDATE_DRIVER"), running.string(), open.string(), key.publicKeyBase64()},
                              {{"VELMORA_UPDATE_BASE", server.base()}, {"XDG_RUNTIME_DIR", runtime.string()}});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, "handedOver=0 quitRequested=0\n");
        EXPECT_EQ(server.hits("/" + file) - hitsBefore, c.room ? 1 : 0) << run.err;
    }
}

// The private key must stay where neither the source tree nor the update server can leak it; the
// release step refuses any other, and a key that is not Ed25519, before it publishes anything.
TEST(InstallEndToEndTest, TheReleaseStepSignsOnlyWithAKeyKeptApart) {
    TempHome home;
    const fs::path tree = fs::path(env("RELEASE_SCRIPT")).parent_path().parent_path();
    const fs::path bundle = makeBundle(home.path() / "bundle", kIdentifier, "1.2.0", "new");
    const fs::path site = home.path() / "site";
    fs::create_directories(home.path() / "keys");
    const fs::path good = home.path() / "keys" / "release.pem";
    auto generated = runProcess({env("RELEASE_KEYGEN"), good.string()});
    ASSERT_EQ(generated.exitCode, 0) << generated.err;
    auto copyOf = [&](const fs::path& to, fs::perms perms) {
        fs::create_directories(to.parent_path());
        fs::copy_file(good, to, fs::copy_options::overwrite_existing);
        fs::permissions(to, perms);
        return to.string();
    };
    const fs::perms ownerOnly = fs::perms::owner_read | fs::perms::owner_write;
    const struct {
        const char* name;
        std::function<std::string()> key; // empty: none given
        std::string says;
    } cases[] = {
        {"no key", [] { return std::string(); }, "no signing key"},
        {"a key that does not exist", [&] { return (home.path() / "keys/absent.pem").string(); }, "is not a file"},
        {"a file inside the source tree", [&] { return (tree / "packaging/release-keys.pub").string(); },
         "lies inside"},
        {"a link to a file inside the source tree",
         [&] {
             fs::create_symlink(tree / "packaging/release-keys.pub", home.path() / "keys/link.pem");
             return (home.path() / "keys/link.pem").string();
         },
         "lies inside"},
        {"a key inside the published folder", [&] { return copyOf(site / "release.pem", ownerOnly); }, "lies inside"},
        {"a key inside the bundle", [&] { return copyOf(bundle / "Contents/signing.key", ownerOnly); }, "lies inside"},
        {"a link to a key inside the bundle",
         [&] {
             copyOf(bundle / "Contents/Resources/linked.key", ownerOnly);
             fs::create_symlink(bundle / "Contents/Resources/linked.key", home.path() / "keys/bundled.pem");
             return (home.path() / "keys/bundled.pem").string();
         },
         "lies inside"},
        {"a key reached through a link to the bundle's folder",
         [&] {
             copyOf(bundle / "Contents/MacOS/inner.key", ownerOnly);
             fs::create_directory_symlink(bundle / "Contents", home.path() / "keys/contents");
             return (home.path() / "keys/contents/MacOS/inner.key").string();
         },
         "lies inside"},
        {"a key with a hard link inside the bundle",
         [&] {
             const std::string outside = copyOf(home.path() / "keys/hard.pem", ownerOnly);
             fs::create_directories(bundle / "Contents/Resources");
             fs::create_hard_link(outside, bundle / "Contents/Resources/hard.key");
             return outside;
         },
         "hard link inside"},
        {"a key others can read",
         [&] { return copyOf(home.path() / "keys/open.pem", ownerOnly | fs::perms::others_read); }, "read by others"},
        {"a key that is not Ed25519",
         [&] {
             const fs::path ec = home.path() / "keys/ec.pem";
             auto made = runProcess({"/usr/bin/openssl", "genpkey", "-algorithm", "EC", "-pkeyopt",
                                     "ec_paramgen_curve:P-256", "-out", ec.string()});
             EXPECT_EQ(made.exitCode, 0) << made.err;
             fs::permissions(ec, ownerOnly);
             return ec.string();
         },
         "not an Ed25519 private key"},
    };
    for (const auto& c : cases) {
        fs::remove_all(site);
        const std::string key = c.key();
        auto r = runProcess({env("RELEASE_SCRIPT"), bundle.string(), site.string()}, {{"GAUGELET_RELEASE_KEY", key}});
        EXPECT_NE(r.exitCode, 0) << c.name;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << ": " << r.err;
        EXPECT_FALSE(fs::exists(site / "updates/gaugelet-linux.json")) << c.name;
        EXPECT_FALSE(fs::exists(site / "updates/Gaugelet-1.2.0.tar")) << c.name;
    }

    for (const char* planted : {"Contents/signing.key", "Contents/Resources/linked.key", "Contents/MacOS/inner.key",
                                "Contents/Resources/hard.key"})
        fs::remove(bundle / planted);

    // The key given as the third argument signs; the manifest's signature verifies for its public half.
    auto r = runProcess({env("RELEASE_SCRIPT"), bundle.string(), site.string(), good.string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto key = ReleaseSignature::decodeKey(trimmed(generated.out));
    ASSERT_TRUE(key) << generated.out;
    auto release = Updater::parseManifest(readFile(site / "updates/gaugelet-linux.json"), {*key});
    ASSERT_TRUE(release);
    EXPECT_EQ(release->version, "1.2.0");
    EXPECT_EQ(release->file, "updates/Gaugelet-1.2.0.tar");
    EXPECT_EQ(release->sha256, sha256Of(site / "updates/Gaugelet-1.2.0.tar"));

    // The key maker never overwrites a key and never writes one into the source tree.
    const std::string before = readFile(good);
    EXPECT_NE(runProcess({env("RELEASE_KEYGEN"), good.string()}).exitCode, 0);
    EXPECT_EQ(readFile(good), before);
    const fs::path inTree = tree / "release-key-made-by-a-test.pem";
    auto refused = runProcess({env("RELEASE_KEYGEN"), inTree.string()});
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_NE(refused.err.find("lies inside"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(inTree));
}
} // namespace
