#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "UpdateFixtures.h"
#include "platform/AppIdentity.h"
#include "platform/Bundle.h"
#include "platform/LoginItem.h"
#include "support/Process.h"
#include "support/TempHome.h"

namespace fs = std::filesystem;

namespace {
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// The keys of a desktop entry's main group, as written.
std::map<std::string, std::string> desktopEntry(const fs::path& file) {
    std::map<std::string, std::string> keys;
    std::istringstream in(readFile(file));
    std::string line;
    bool main = false;
    while (std::getline(in, line)) {
        if (line.rfind('[', 0) == 0)
            main = line == "[Desktop Entry]";
        else if (auto eq = line.find('='); main && eq != std::string::npos)
            keys[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return keys;
}

// What a launcher needs: a valid entry named Gaugelet that starts `program` and shows our icon,
// and that icon in the hicolor theme below `datadir`, renderable.
void expectLauncher(const fs::path& datadir, const fs::path& root, const std::string& program) {
    SCOPED_TRACE(datadir.string());
    const fs::path entry = datadir / "applications" / (std::string(AppIdentity::kDesktopEntryID) + ".desktop");
    ASSERT_TRUE(fs::is_regular_file(entry));
    auto validated = runProcess({"/usr/bin/desktop-file-validate", entry.string()});
    EXPECT_EQ(validated.exitCode, 0);
    EXPECT_EQ(validated.out + validated.err, "") << "desktop-file-validate reports nothing";

    auto keys = desktopEntry(entry);
    EXPECT_EQ(keys["Type"], "Application");
    EXPECT_EQ(keys["Name"], "Gaugelet");
    EXPECT_EQ(keys["Icon"], AppIdentity::kIconName);
    EXPECT_EQ(keys["Terminal"], "false");
    EXPECT_FALSE(keys["Categories"].empty());
    // The launcher speaks every interface language.
    for (const char* locale : {"pt_BR", "es", "de"}) {
        EXPECT_FALSE(keys[std::string("Comment[") + locale + "]"].empty()) << locale;
        EXPECT_FALSE(keys[std::string("GenericName[") + locale + "]"].empty()) << locale;
    }
    // Quoted as the login item quotes the same program, so both start it alike.
    EXPECT_EQ(keys["Exec"], LoginItem::execArgument(program));
    fs::path installed = root / fs::path(program).relative_path();
    EXPECT_TRUE(fs::is_regular_file(installed)) << installed;
    EXPECT_EQ(::access(installed.c_str(), X_OK), 0) << installed;

    const fs::path icon = datadir / "icons/hicolor/scalable/apps" / (std::string(AppIdentity::kIconName) + ".svg");
    ASSERT_TRUE(fs::is_regular_file(icon));
    auto rendered = runProcess({"/usr/bin/rsvg-convert", "-w", "48", "-h", "48", icon.string()});
    EXPECT_EQ(rendered.exitCode, 0) << rendered.err;
    EXPECT_EQ(rendered.out.substr(0, 4), "\x89PNG");
}

TEST(LauncherEntry, InstallPutsAValidEntryAndTheIconBesideTheBundle) {
    TempHome home;
    // Characters that the Exec rules must quote or escape.
    const fs::path prefix = home.path() / "My Apps $1 100%";
    auto installed =
        runProcess({env("CMAKE_COMMAND"), "--install", env("GAUGELET_BUILD_DIR"), "--prefix", prefix.string()},
                   {{"GAUGELET_INSTALL_DATADIR", std::nullopt}});
    ASSERT_EQ(installed.exitCode, 0) << installed.err;
    const std::string program = (prefix / "Gaugelet.app/Contents/MacOS/gaugelet").string();
    expectLauncher(prefix / "share", "/", program);

    // The installed program runs from there.
    auto ran = runProcess({program, "--selftest-rollouts", (home.path() / "no codex home").string()});
    EXPECT_EQ(ran.exitCode, 0);
    EXPECT_EQ(ran.out, "null\n");
    // With every module it opens: the load check opens them all.
    auto loads = runProcess({program, "--selftest-load"});
    EXPECT_EQ(loads.exitCode, 0) << loads.err;
}

TEST(LauncherEntry, InstallPutsTheEntryIntoTheDataFolderItIsGiven) {
    TempHome home;
    const fs::path prefix = home.path() / "Applications";
    const fs::path data = home.path() / ".local/share";
    auto installed =
        runProcess({env("CMAKE_COMMAND"), "--install", env("GAUGELET_BUILD_DIR"), "--prefix", prefix.string()},
                   {{"GAUGELET_INSTALL_DATADIR", data.string()}});
    ASSERT_EQ(installed.exitCode, 0) << installed.err;
    expectLauncher(data, "/", (prefix / "Gaugelet.app/Contents/MacOS/gaugelet").string());
    EXPECT_EQ(entries(prefix), std::vector<std::string>{"Gaugelet.app"}) << "nothing but the bundle in the prefix";
}

// The library sonames an ELF file names as needed.
std::vector<std::string> neededLibraries(const fs::path& file) {
    auto dynamic = runProcess({"/usr/bin/readelf", "--dynamic", file.string()});
    EXPECT_EQ(dynamic.exitCode, 0) << dynamic.err;
    std::vector<std::string> names;
    std::istringstream lines(dynamic.out);
    for (std::string line; std::getline(lines, line);)
        if (line.find("(NEEDED)") != std::string::npos)
            if (auto open = line.find('['), close = line.rfind(']'); open < close)
                names.push_back(line.substr(open + 1, close - open - 1));
    return names;
}

// The installed packages that hold this machine's copies of the libraries, by soname.
std::map<std::string, std::string> packagesHolding(const std::vector<std::string>& sonames) {
    const std::string multiarch = runProcess({"/usr/bin/dpkg-architecture", "-qDEB_HOST_MULTIARCH"}).out;
    std::vector<std::string> query{"/usr/bin/dpkg-query", "-S"};
    for (const auto& soname : sonames)
        query.push_back("*/" + multiarch.substr(0, multiarch.find('\n')) + "/" + soname);
    // Lines of "package:arch: path"; a library missing here is left out.
    std::map<std::string, std::string> packages;
    std::istringstream lines(runProcess(query).out);
    for (std::string line; std::getline(lines, line);)
        if (auto colon = line.find(": /"); colon != std::string::npos)
            packages.emplace(fs::path(line.substr(colon + 2)).filename().string(),
                             line.substr(0, line.find_first_of(":,")));
    return packages;
}

// One package for the whole suite: building it takes a few seconds.
class DebianPackage : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        home_ = new TempHome;
        // The build under test, packaged by the source package's own rules.
        auto built = runProcess({env("DEB_SCRIPT"), (home_->path() / "out").string()},
                                {{"GAUGELET_BUILT", env("GAUGELET_BUILD_DIR")}, {"JOBS", "1"}});
        ASSERT_EQ(built.exitCode, 0) << built.err;
        deb_ = built.out.substr(0, built.out.find('\n'));
        root_ = home_->path() / "root";
        auto extracted = runProcess({"/usr/bin/dpkg-deb", "-x", deb_, root_.string()});
        ASSERT_EQ(extracted.exitCode, 0) << extracted.err;
    }
    static void TearDownTestSuite() {
        delete home_;
        home_ = nullptr;
    }
    void SetUp() override { ASSERT_FALSE(deb_.empty()); }

    static inline TempHome* home_ = nullptr;
    static inline std::string deb_;
    static inline fs::path root_;
    static constexpr const char* kProgram = "/usr/lib/gaugelet/Gaugelet.app/Contents/MacOS/gaugelet";
};

TEST_F(DebianPackage, HoldsTheBundleTheCommandAndTheLauncherEntry) {
    auto listed = runProcess({"/usr/bin/dpkg-deb", "-c", deb_});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    for (const std::string path :
         {"./usr/lib/gaugelet/Gaugelet.app/Contents/Info.plist",
          "./usr/lib/gaugelet/Gaugelet.app/Contents/MacOS/gaugelet",
          "./usr/lib/gaugelet/Gaugelet.app/Contents/MacOS/gaugelet-ui.so",
          "./usr/lib/gaugelet/Gaugelet.app/Contents/MacOS/gaugelet-dbus.so",
          "./usr/lib/gaugelet/Gaugelet.app/Contents/MacOS/libgaugelet-core.so",
          "./usr/share/applications/gaugelet.desktop", "./usr/share/icons/hicolor/scalable/apps/gaugelet.svg",
          "./usr/share/doc/gaugelet/copyright", "./usr/share/man/man1/gaugelet.1.gz",
          "./usr/bin/gaugelet -> ../lib/gaugelet/Gaugelet.app/Contents/MacOS/gaugelet"})
        EXPECT_NE(listed.out.find(" " + path + "\n"), std::string::npos) << path;
    std::istringstream lines(listed.out);
    for (std::string line; std::getline(lines, line);)
        EXPECT_NE(line.find(" root/root "), std::string::npos) << line;

    expectLauncher(root_ / "usr/share", root_, kProgram);
    const Bundle bundle = Bundle::at(root_ / "usr/lib/gaugelet/Gaugelet.app");
    EXPECT_EQ(bundle.identifier, kIdentifier);
    EXPECT_EQ(bundle.shortVersion, GAUGELET_VERSION);
}

// The dependencies are this release's: each library the program and its modules link to, and each
// it opens when a service is first used, is depended on under the name of the package that holds
// it here (the names differ between releases: libssl3 and libssl3t64, libsimdjson14 and 25).
TEST_F(DebianPackage, DependsOnThisReleasesPackageOfEveryLibraryItUses) {
    auto field = [](const char* name) { return runProcess({"/usr/bin/dpkg-deb", "-f", deb_, name}).out; };
    EXPECT_EQ(field("Package"), "gaugelet\n");
    EXPECT_EQ(field("Version"), std::string(GAUGELET_VERSION) + "\n");

    std::set<std::string> depends; // the packages named, without their version conditions
    std::istringstream list(field("Depends"));
    for (std::string item; std::getline(list, item, ',');) {
        item.erase(0, item.find_first_not_of(" \n"));
        depends.insert(item.substr(0, item.find(' ')));
    }
    ASSERT_FALSE(depends.empty());

    const fs::path bin = root_ / fs::path(kProgram).parent_path().relative_path();
    std::vector<std::string> libraries{"libcurl.so.4", "libcrypto.so.3", "libcanberra.so.0"};
    for (const char* file : {"gaugelet", "gaugelet-ui.so", "gaugelet-dbus.so", "libgaugelet-core.so"})
        for (const auto& soname : neededLibraries(bin / file))
            // The core library is the package's own, beside the program.
            if (!fs::exists(bin / soname))
                libraries.push_back(soname);
    EXPECT_GT(libraries.size(), 10u) << "the ELF files name their libraries";
    const auto holding = packagesHolding(libraries);
    for (const auto& soname : libraries) {
        ASSERT_TRUE(holding.count(soname)) << "no package here holds " << soname;
        EXPECT_TRUE(depends.count(holding.at(soname)))
            << soname << " from " << holding.at(soname) << " in " << field("Depends");
    }
    // Every package it names is one of this system's, none of another release.
    for (const auto& package : depends) {
        auto installed = runProcess({"/usr/bin/dpkg-query", "-W", "-f", "${Status}", package});
        EXPECT_EQ(installed.out, "install ok installed") << package << " is not this system's";
    }
}

TEST_F(DebianPackage, LintianFindsNoErrorsOrWarnings) {
    auto lint = runProcess({"/usr/bin/lintian", "--tag-display-limit", "0", deb_});
    std::istringstream lines(lint.out + lint.err);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_NE(line.rfind("E: ", 0), 0u) << line;
        EXPECT_NE(line.rfind("W: ", 0), 0u) << line;
    }
    EXPECT_NE(lint.exitCode, -1) << "lintian ran";
}

// The copyright file in the machine-readable form: a header naming the format, our files under
// the MIT (Expat) licence, and a text for every licence a paragraph names.
TEST_F(DebianPackage, TheCopyrightFileIsMachineReadable) {
    const std::string text = readFile(root_ / "usr/share/doc/gaugelet/copyright");
    // Paragraphs of fields; a line that starts with a space continues the field before it.
    std::vector<std::map<std::string, std::string>> paragraphs(1);
    std::string last;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) {
            if (!paragraphs.back().empty())
                paragraphs.emplace_back();
            continue;
        }
        EXPECT_EQ(line.find('\t'), std::string::npos) << line;
        if (line.front() == ' ') {
            ASSERT_FALSE(last.empty()) << "a continuation without a field: " << line;
            paragraphs.back()[last] += "\n" + line.substr(1);
            continue;
        }
        const auto colon = line.find(':');
        ASSERT_NE(colon, std::string::npos) << line;
        last = line.substr(0, colon);
        EXPECT_EQ(paragraphs.back().count(last), 0u) << "repeated field " << last;
        paragraphs.back()[last] = line.substr(colon + 1).empty() ? "" : line.substr(colon + 2);
    }
    if (paragraphs.back().empty())
        paragraphs.pop_back();
    ASSERT_GE(paragraphs.size(), 3u);

    auto& header = paragraphs.front();
    EXPECT_EQ(header["Format"], "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/");
    EXPECT_EQ(header["Upstream-Name"], "Gaugelet");

    // A licence named by a paragraph of files gets its text there or in a paragraph of its own.
    std::map<std::string, bool> named; // short name -> its text was given
    bool oursFound = false;
    for (size_t i = 1; i < paragraphs.size(); ++i) {
        auto& p = paragraphs[i];
        ASSERT_TRUE(p.count("License")) << "paragraph " << i;
        const std::string license = p["License"];
        const auto newline = license.find('\n');
        const std::string name = license.substr(0, newline);
        EXPECT_FALSE(name.empty()) << "paragraph " << i;
        const bool withText = newline != std::string::npos;
        if (p.count("Files")) {
            EXPECT_FALSE(p["Copyright"].empty()) << "paragraph " << i;
            named[name] = named[name] || withText;
            if (p["Files"] == "*") {
                oursFound = true;
                EXPECT_EQ(name, "Expat");
                EXPECT_NE(p["Copyright"].find("The Gaugelet authors"), std::string::npos) << p["Copyright"];
            }
        } else {
            EXPECT_TRUE(withText) << "a licence paragraph without its text: " << name;
            EXPECT_EQ(p.size(), p.count("Comment") + 1) << "a licence paragraph holds only the licence";
            named[name] = true;
        }
    }
    EXPECT_TRUE(oursFound) << "a paragraph for Files: *";
    for (const auto& [name, given] : named)
        EXPECT_TRUE(given) << "no text for the licence " << name;
    EXPECT_EQ(text.find("All rights reserved"), std::string::npos);
    // The MIT text is the one the source tree's LICENSE holds.
    EXPECT_NE(text.find(" Permission is hereby granted, free of charge"), std::string::npos);
}

TEST_F(DebianPackage, TheCommandOnThePathStartsTheBundledProgram) {
    // Through the link: the program finds its interface module beside its real path.
    const fs::path png = home_->path() / "icons.png";
    auto ran = runProcess({(root_ / "usr/bin/gaugelet").string(), "--selftest-icons", png.string()});
    EXPECT_EQ(ran.exitCode, 0) << ran.err;
    EXPECT_EQ(ran.out, "wrote " + png.string() + "\n") << ran.err;
    EXPECT_TRUE(fs::is_regular_file(png));
}

TEST_F(DebianPackage, ThePackagedCopyNeverDownloadsAnUpdate) {
    TempHome home;
    UpdateServer server;
    // A release signed with a key the driver is told to trust, so only the package's mark stops it.
    const SigningKey key;
    const std::string digest(64, 'a');
    server.serve(kManifestPath, R"({"latest":{"version":"999.0.0","file":"G.tar","sha256":")" + digest +
                                    R"(","size":5,"signature":")" + key.signRelease("999.0.0", "G.tar", digest, 5) +
                                    R"("}})");
    server.serve("/G.tar", "image");
    const fs::path open = writeTool(home.path() / "tools", "open-app", "exit 0\n");
    auto check = [&](const fs::path& bundle) {
        auto run = runProcess({env("UPDATE_DRIVER"), bundle.string(), open.string(), key.publicKeyBase64()},
                              {{"VELMORA_UPDATE_BASE", server.base()}});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return run.out;
    };

    // The extracted folder is writable by whoever runs this (root included), as /usr/lib/gaugelet
    // is for root: only the package's mark keeps the copy from replacing itself.
    const fs::path packaged = root_ / "usr/lib/gaugelet/Gaugelet.app";
    ASSERT_EQ(::access(packaged.parent_path().c_str(), W_OK), 0);
    EXPECT_EQ(check(packaged), "handedOver=0 quitRequested=0\n");
    EXPECT_EQ(server.hits(kManifestPath), 1) << "the check ran";
    EXPECT_EQ(server.hits("/G.tar"), 0) << "and stopped before the download";

    // The same bundle without the mark, as make install leaves it, goes on to download.
    const fs::path plain = home.path() / "Applications/Gaugelet.app";
    fs::create_directories(plain.parent_path());
    ASSERT_EQ(runProcess({"/bin/cp", "-a", packaged.string(), plain.string()}).exitCode, 0);
    const std::string marked = readFile(plain / "Contents/Info.plist");
    std::string unmarked = marked;
    const std::string mark = "\t<key>GaugeletPackageManager</key>\n\t<string>dpkg</string>\n";
    ASSERT_NE(unmarked.find(mark), std::string::npos) << marked;
    unmarked.erase(unmarked.find(mark), mark.size());
    home.write(fs::relative(plain / "Contents/Info.plist", home.path()).string(), unmarked);
    EXPECT_EQ(check(plain), "handedOver=0 quitRequested=0\n") << "the image never verifies";
    EXPECT_EQ(server.hits("/G.tar"), 1);
}
} // namespace
