// Times preference lookups against a preferences file that stays the same, as the tray
// application makes them: a few typed reads per refresh, one language lookup per text of a
// popover render. Prints microseconds and bytes read per lookup.
//   prefs_bench CONFIG_HOME LOOKUPS
// CONFIG_HOME holds gaugelet/defaults.json; it becomes XDG_CONFIG_HOME for this process.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "core/Prefs.h"

namespace {
// Bytes this process has read through read() and its kin so far.
unsigned long long bytesRead() {
    std::ifstream io("/proc/self/io");
    std::string name;
    unsigned long long value = 0;
    while (io >> name >> value)
        if (name == "rchar:")
            return value;
    return 0;
}
} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s CONFIG_HOME LOOKUPS\n", argv[0]);
        return 2;
    }
    ::setenv("XDG_CONFIG_HOME", argv[1], 1);
    const long lookups = std::atol(argv[2]);
    Prefs::registerDefaults();
    // One lookup before the clock starts: the first one always reads and parses.
    long checksum = long(Prefs::integer(Prefs::Keys::refreshIntervalMinutes));
    const unsigned long long before = bytesRead();
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < lookups; ++i) {
        switch (i % 4) {
        case 0: checksum += long(Prefs::string(Prefs::Keys::appLanguage).value_or("").size()); break;
        case 1: checksum += long(Prefs::integer(Prefs::Keys::refreshIntervalMinutes)); break;
        case 2: checksum += Prefs::boolean(Prefs::Keys::notifyOnReset) ? 1 : 0; break;
        default: checksum += long(Prefs::data(Prefs::Keys::cachedStatusJSON).value_or("").size()); break;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const unsigned long long read = bytesRead() - before;
    std::printf("%ld lookups: %.2f us and %.0f bytes read per lookup (checksum %ld)\n", lookups,
                seconds * 1e6 / double(lookups), double(read) / double(lookups), checksum);
    return 0;
}
