#pragma once
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "FuzzCheck.h"
#include "core/Models.h"
#include "platform/HttpClient.h"

namespace FuzzSupport {
// A private home for the whole run, memory-backed when possible; HOME and XDG_CONFIG_HOME
// point into it so nothing of the user's is read or written.
inline const std::filesystem::path& home() {
    static const std::filesystem::path root = [] {
        namespace fs = std::filesystem;
        fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string templ = (base / "gaugelet-fuzz-XXXXXX").string();
        FUZZ_CHECK(mkdtemp(templ.data()) != nullptr);
        setenv("HOME", templ.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (templ + "/.config").c_str(), 1);
        unsetenv("CODEX_HOME");
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        return fs::path(templ);
    }();
    return root;
}

inline std::filesystem::path writeFile(const std::string& relative, const uint8_t* data, size_t size) {
    std::filesystem::path p = home() / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return p;
}

// Every percentage is finite (and, for clamped sources, within 0 to 100), and the status can
// be cached and printed.
inline void checkStatus(const ProviderStatus& s, bool clamped = true) {
    for (const auto& w : s.allWindows()) {
        if (w.usedPercent) {
            FUZZ_CHECK(std::isfinite(*w.usedPercent));
            FUZZ_CHECK(!clamped || (*w.usedPercent >= 0 && *w.usedPercent <= 100));
        }
        FUZZ_CHECK(!w.tokensUsed || *w.tokensUsed >= 0);
    }
    FUZZ_CHECK(ModelJSON::encodeCache({s}).has_value());
    FUZZ_CHECK(ModelJSON::printForm(s).has_value());
}

// Answers every request with the same status and body.
class FixedHttp : public HttpClient {
public:
    long status = 200;
    std::string body;
    HttpResponse get(const HttpRequest&) override { return {true, status, body, {}, {}}; }
    HttpResponse download(const HttpRequest&, const std::filesystem::path&) override { return {}; }
};
} // namespace FuzzSupport
