#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sys/wait.h>
#include <thread>

#include <httplib.h>

#include "core/Heap.h"
#include "core/Subprocess.h"
#include "support/Process.h"
#include "support/TempHome.h"

// The tray application makes its requests from helper processes: while a request waits for its
// answer, libcurl is mapped in a child of the program; after the refresh the program itself has
// never mapped it. Both providers' requests of a refresh come from one helper.
// The program runs with its heap tuning and its helpers without it.
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string maps(pid_t pid) { return readFile("/proc/" + std::to_string(pid) + "/maps"); }

bool mapsCurl(const std::string& text) { return text.find("libcurl") != std::string::npos; }

// The environment a process was started with, one "NAME=value" string each.
std::set<std::string> startEnvironment(pid_t pid) {
    const std::string text = readFile("/proc/" + std::to_string(pid) + "/environ");
    std::set<std::string> out;
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\0', at), text.size());
        out.insert(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

bool hasTunables(const std::set<std::string>& environment) {
    return std::any_of(environment.begin(), environment.end(),
                       [](const std::string& e) { return e.rfind("GLIBC_TUNABLES=", 0) == 0; });
}

} // namespace

TEST(TrayRequests, TheTrayNeverMapsLibcurlItsHelpersDo) {
    TempHome home;
    home.write(".config/gaugelet/defaults.json",
               R"({"appLanguage":"en","launchAtLogin":false,"autoUpdate":false,"claudeKeychainConsent":true})");
    home.write(".codex/auth.json", R"({"tokens":{"access_token":"tray-token","account_id":"acct-1"}})");
    home.write(".claude/.credentials.json", R"({"claudeAiOauth":{"accessToken":"tray-claude-token"}})");

    std::atomic<pid_t> app{0};
    std::mutex mutex;
    std::set<std::string> tokens;
    std::set<pid_t> helpers;
    bool appMappedCurl = false, helperMappedCurl = false, helperHadTunables = false;
    httplib::Server server;
    server.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
        // The request waits here for its answer, so its helper is alive now.
        const std::string token = req.get_header_value("Authorization");
        if (token == "Bearer tray-token" || token == "Bearer tray-claude-token") {
            const pid_t pid = app.load();
            std::lock_guard lock(mutex);
            tokens.insert(token);
            appMappedCurl = appMappedCurl || (pid > 0 && mapsCurl(maps(pid)));
            for (pid_t child : childrenOf(pid)) {
                helpers.insert(child);
                helperMappedCurl = helperMappedCurl || mapsCurl(maps(child));
                helperHadTunables = helperHadTunables || hasTunables(startEnvironment(child));
            }
        }
        res.set_content(
            R"({"plan_type":"plus","rate_limit":{"primary_window":{"used_percent":42,"limit_window_seconds":18000,"reset_at":1780315200}}})",
            "application/json");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });

    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    home.setEnv("GAUGELET_CHATGPT_BASE_URL", base);
    home.setEnv("GAUGELET_ANTHROPIC_BASE_URL", base);
    home.setEnv("VELMORA_UPDATE_BASE", "http://127.0.0.1:9");
    home.setEnv("QT_QPA_PLATFORM", "offscreen");

    const fs::path log = home.path() / "app.log";
    Subprocess::Options options;
    options.argv = {gaugeletBinary()};
    options.descriptors = {Subprocess::Descriptor::open(1, log.string(), O_WRONLY | O_CREAT | O_TRUNC),
                           Subprocess::Descriptor::copy(2, 1)};
    Subprocess program = Subprocess::start(options);
    ASSERT_TRUE(program.started());
    const pid_t pid = program.pid();
    app = pid;

    const fs::path defaults = home.path() / ".config/gaugelet/defaults.json";
    // The refresh is over once its figures are saved and no helper is left.
    const bool refreshed = waitFor(
        [&] { return readFile(defaults).find("cachedStatusJSON") != std::string::npos && childrenOf(pid).empty(); });
    const std::string after = maps(pid);
    const std::set<std::string> appEnvironment = startEnvironment(pid);
    // Not reaped by the look, so the stop below reaches this program and no other.
    const bool running = !program.exited();
    program.stop();
    while (!server.is_running()) // stop() takes effect only once the accept loop runs
        std::this_thread::yield();
    server.stop();
    serving.join();

    ASSERT_TRUE(refreshed) << readFile(log);
    ASSERT_TRUE(running) << readFile(log);
    std::lock_guard lock(mutex);
    EXPECT_EQ(tokens.size(), 2u) << "both providers asked";
    EXPECT_EQ(helpers.size(), 1u) << "one helper for the refresh (none means no child while a request waited)";
    EXPECT_TRUE(helperMappedCurl) << "the request ran somewhere else than in its helper";
    EXPECT_FALSE(appMappedCurl);
    EXPECT_FALSE(mapsCurl(after)) << after;
    EXPECT_NE(after.find("gaugelet-ui.so"), std::string::npos) << "not the tray application";
    // It started itself again with its heap tuning, which none of its children inherit.
    EXPECT_TRUE(appEnvironment.count(std::string("GLIBC_TUNABLES=") + Heap::kTrayTunables));
    EXPECT_FALSE(helperHadTunables);
}
