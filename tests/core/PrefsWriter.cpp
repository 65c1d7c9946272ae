// Helper process for the preference tests: writes keys through Prefs from a second process.
//   PrefsWriter set KEY INTEGER        one write
//   PrefsWriter fill PREFIX COUNT      COUNT writes of PREFIX0 .. PREFIX<COUNT-1>, value = index
#include <cstdlib>
#include <string>

#include "core/Prefs.h"

int main(int argc, char** argv) {
    if (argc != 4)
        return 2;
    const std::string mode = argv[1];
    if (mode == "set")
        return Prefs::setInteger(argv[2], std::atoll(argv[3])) ? 0 : 1;
    if (mode == "fill") {
        const int count = std::atoi(argv[3]);
        for (int i = 0; i < count; ++i)
            if (!Prefs::setInteger(std::string(argv[2]) + std::to_string(i), i))
                return 1;
        return 0;
    }
    return 2;
}
