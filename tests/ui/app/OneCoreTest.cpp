// One copy of the core in the tray process: the executable, the interface module and the D-Bus
// services module take it from libgaugelet-core.so and carry none of their own. This test program
// is built beside them and links the core library as the executable does, so it can load the
// modules as the tray does and look at both sides.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "core/Environment.h"
#include "core/Prefs.h"
#include "core/Workers.h"
#include "diagnostics/Dispatch.h"
#include "platform/Module.h"
#include "platform/linux/DBusServices.h"
#include "support/FakeNotificationServer.h"
#include "support/PrivateBus.h"
#include "support/Process.h"
#include "support/TempHome.h"
#include "ui/app/UiEntry.h"

namespace fs = std::filesystem;

namespace {
constexpr const char* kCoreLibrary = "libgaugelet-core.so";

// The names `nm` lists for a file, defined symbols only, with their type letters in `types`.
std::set<std::string> definedSymbols(const fs::path& file, const std::string& types, bool dynamic) {
    std::vector<std::string> argv = {"/usr/bin/nm", "--defined-only"};
    if (dynamic)
        argv.push_back("--dynamic");
    argv.push_back(file.string());
    const ProcessResult r = runProcess(argv);
    EXPECT_EQ(r.exitCode, 0) << file << ": " << r.err;
    std::set<std::string> names;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        // "ADDRESS TYPE NAME"
        std::istringstream fields(line);
        std::string address, type, name;
        if (fields >> address >> type >> name && type.size() == 1 && types.find(type[0]) != std::string::npos)
            names.insert(name);
    }
    return names;
}

// The files of the process's mappings whose name is `name`.
std::set<std::string> mappedFiles(const std::string& name) {
    std::ifstream maps("/proc/self/maps");
    std::set<std::string> files;
    for (std::string line; std::getline(maps, line);) {
        const auto slash = line.find('/');
        if (slash != std::string::npos && fs::path(line.substr(slash)).filename() == name)
            files.insert(line.substr(slash));
    }
    return files;
}

// Sets a variable of the live environment for the scope, behind the snapshot's back.
class LiveVariable {
public:
    LiveVariable(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~LiveVariable() { old_ ? ::setenv(name_.c_str(), old_->c_str(), 1) : ::unsetenv(name_.c_str()); }

private:
    std::string name_;
    std::optional<std::string> old_;
};
} // namespace

// Every function and object the core library defines is defined there only: neither the executable
// nor a module holds a copy of its own (a private copy would show in the module's full symbol
// table, as local symbols where the link hid them).
TEST(OneCore, NoBinaryOfTheProgramCarriesItsOwnCopyOfTheCore) {
    const std::set<std::string> core = definedSymbols(Module::besideExecutable(kCoreLibrary), "TDBR", true);
    // The state this is all about is among them.
    for (const char* name : {"_ZN11Environment7captureEv", "_ZN5Prefs16registerDefaultsEv", "_ZN7Workers8waitIdleEv"})
        EXPECT_TRUE(core.count(name)) << name;
    for (const char* binary : {"gaugelet", kGaugeletUiModule, kDBusServicesModule}) {
        SCOPED_TRACE(binary);
        const std::set<std::string> own = definedSymbols(Module::besideExecutable(binary), "TtDdBbRr", false);
        EXPECT_FALSE(own.empty()) << "no symbol table to read";
        std::vector<std::string> copied;
        std::set_intersection(core.begin(), core.end(), own.begin(), own.end(), std::back_inserter(copied));
        EXPECT_EQ(copied, std::vector<std::string>{});
    }
}

// The interface module loaded as the tray loads it, running its notification self-test: it reads
// the session bus and the home from this process's snapshot (the live environment says otherwise),
// registers its defaults in this process's preferences, and opens the D-Bus module, which takes
// the same core. The worker count it would wait on is this process's.
TEST(OneCore, TheInterfaceModuleSharesTheProgramsSnapshotPreferencesAndWorkers) {
    TempHome home;
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    FakeNotificationServer server(bus.address());
    ASSERT_TRUE(server.running());
    home.setEnv("DBUS_SESSION_BUS_ADDRESS", bus.address());
    const fs::path elsewhere = home.path() / "elsewhere";
    fs::create_directories(elsewhere);
    // Nothing registered yet in this process.
    ASSERT_EQ(Prefs::integer(Prefs::Keys::refreshIntervalMinutes), 0);

    std::string why;
    auto entry = reinterpret_cast<GaugeletUiMain>(
        Module::entry(Module::besideExecutable(kGaugeletUiModule), kGaugeletUiMainSymbol, why));
    ASSERT_NE(entry, nullptr) << why;
    {
        const LiveVariable noBus("DBUS_SESSION_BUS_ADDRESS", nullptr);
        const LiveVariable otherHome("HOME", elsewhere.c_str());
        char name[] = "gaugelet";
        char* argv[] = {name, nullptr};
        testing::internal::CaptureStdout();
        EXPECT_EQ(entry(static_cast<int>(Dispatch::Mode::selftestNotify), "", 0, 1, argv), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "notification requested (authorization prompt may appear)\n");
    }

    // The bus of the snapshot.
    const auto received = server.notifications();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received.front().summary, "Claude reset");
    // The home of the snapshot.
    EXPECT_TRUE(fs::exists(home.path() / ".config/gaugelet/defaults.json"));
    // (The sound library reads the live environment itself and may leave its own files there.)
    EXPECT_FALSE(fs::exists(elsewhere / ".config/gaugelet"));
    // The defaults the module registered are this process's.
    EXPECT_EQ(Prefs::integer(Prefs::Keys::refreshIntervalMinutes), 15);

    // One core library in the process, which both modules' references reach.
    EXPECT_EQ(mappedFiles(kCoreLibrary).size(), 1u);
    EXPECT_EQ(mappedFiles(kDBusServicesModule).size(), 1u) << "the D-Bus module was opened";
    void* ui = ::dlopen(Module::besideExecutable(kGaugeletUiModule).c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    ASSERT_NE(ui, nullptr);
    for (auto [name, ours] : {std::pair<const char*, void*>{"_ZN7Workers8waitIdleEv", (void*)&Workers::waitIdle},
                              {"_ZN7Workers5startESt8functionIFvvEE", (void*)&Workers::start},
                              {"_ZN11Environment3allB5cxx11Ev", (void*)&Environment::all}}) {
        SCOPED_TRACE(name);
        Dl_info theirs{}, mine{};
        ASSERT_NE(::dladdr(::dlsym(ui, name), &theirs), 0);
        ASSERT_NE(::dladdr(ours, &mine), 0);
        EXPECT_EQ(fs::path(theirs.dli_fname).filename(), kCoreLibrary);
        EXPECT_EQ(theirs.dli_saddr, mine.dli_saddr);
    }
    ::dlclose(ui);
}
