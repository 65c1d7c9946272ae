#include "support/TempHome.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/Environment.h"
#include "core/Workers.h"

namespace fs = std::filesystem;

TempHome::TempHome() {
    std::string templ = (fs::temp_directory_path() / "gaugelet-test-XXXXXX").string();
    if (!mkdtemp(templ.data()))
        throw std::runtime_error("mkdtemp failed");
    root_ = templ;
    setEnv("HOME", root_.string());
    for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR",
                          "CODEX_HOME", "GAUGELET_CHATGPT_BASE_URL", "GAUGELET_ANTHROPIC_BASE_URL",
                          "GAUGELET_GEMINI_BASE_URL", "GOOGLE_CLOUD_PROJECT", "GOOGLE_CLOUD_PROJECT_ID"})
        setEnv(v, std::nullopt);
    // An update check of a tray started here meets a closed port on loopback, never the real
    // update server; a test of the updater names its own server.
    setEnv("VELMORA_UPDATE_BASE", kClosedPort);
}

TempHome::~TempHome() {
    // Fetches and update checks of the test may still run, reading the environment (libraries
    // do) and the home; both change only once they are done.
    Workers::waitIdle();
    for (auto& [name, value] : saved_) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    Environment::capture();
    std::error_code ec;
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
}

void TempHome::setEnv(const std::string& name, const std::optional<std::string>& value) {
    if (!saved_.count(name)) {
        const char* old = std::getenv(name.c_str());
        saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    Workers::waitIdle();
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
    Environment::capture();
}

fs::path TempHome::write(const std::string& relative, const std::string& content) const {
    fs::path p = root_ / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p;
}

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> TempHome::relative(const std::vector<std::filesystem::path>& paths) const {
    std::vector<std::string> out;
    for (const auto& p : paths)
        out.push_back(p.lexically_relative(root_).string());
    return out;
}
