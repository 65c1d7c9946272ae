// The preferences file itself: any content reads without failing, and the next write keeps a
// file it cannot understand aside, byte for byte, instead of overwriting it.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "FuzzCheck.h"
#include "core/Prefs.h"
#include "update/UpdateAttempts.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {
fs::path configRoot() {
    static fs::path root = [] {
        // Memory-backed when possible: every write is fsynced.
        fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string templ = (base / "gaugelet-fuzz-XXXXXX").string();
        char* made = mkdtemp(templ.data());
        FUZZ_CHECK(made != nullptr);
        setenv("XDG_CONFIG_HOME", templ.c_str(), 1);
        return fs::path(templ);
    }();
    return root;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path dir = configRoot() / "gaugelet";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::ofstream(dir / "defaults.json", std::ios::binary) << bytes;

    for (const char* key : {Prefs::Keys::launchAtLogin, Prefs::Keys::refreshIntervalMinutes, Prefs::Keys::appLanguage,
                            Prefs::Keys::cachedStatusJSON, Prefs::Keys::updateAttempts}) {
        (void)Prefs::boolean(key);
        (void)Prefs::integer(key);
        (void)Prefs::string(key);
        (void)Prefs::data(key);
        (void)Prefs::dictionary(key);
    }
    (void)UpdateAttempts::count("1.0.0");

    json parsed = json::parse(bytes, nullptr, false);
    const bool understood = !parsed.is_discarded() && parsed.is_object();
    FUZZ_CHECK(Prefs::setInteger("fuzzKey", 7));
    FUZZ_CHECK(Prefs::integer("fuzzKey") == 7);
    json after = json::parse(slurp(dir / "defaults.json"), nullptr, false);
    FUZZ_CHECK(after.is_object() && after["fuzzKey"] == 7);
    bool keptAside = false;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind("defaults.json.corrupt-", 0) == 0)
            keptAside = slurp(e.path()) == bytes;
    FUZZ_CHECK(understood != keptAside);
    if (understood)
        for (const auto& [k, v] : parsed.items())
            if (k != "fuzzKey")
                FUZZ_CHECK(after.contains(k) && after[k] == v);
    return 0;
}
