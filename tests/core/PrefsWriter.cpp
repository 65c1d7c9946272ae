// Helper process for the preference tests: writes keys through Prefs from a second process.
//   PrefsWriter set KEY INTEGER        one write
//   PrefsWriter fill PREFIX COUNT      COUNT writes of PREFIX0 .. PREFIX<COUNT-1>, value = index
//   PrefsWriter probe FREE_FDS         as an ordinary user (no permission override even as root),
//                                      with only FREE_FDS descriptors left (-1: no limit), reads
//                                      refreshIntervalMinutes, then sets notifyOnReset; prints
//                                      "read=N wrote=0|1"
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <linux/capability.h>
#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "core/Environment.h"
#include "core/Prefs.h"

namespace {
// Permission bits apply to root too once these two capabilities are gone.
bool dropPermissionOverride() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    return ::syscall(SYS_capset, &header, data) == 0;
}

// Lowers the descriptor limit and takes every descriptor but `free` into `taken`.
bool starve(int free, std::vector<int>& taken) {
    struct rlimit limit{};
    limit.rlim_cur = limit.rlim_max = 32;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        taken.push_back(fd);
    if (int(taken.size()) < free)
        return false;
    for (int i = 0; i < free; ++i) {
        ::close(taken.back());
        taken.pop_back();
    }
    return true;
}
} // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    // As the program does at start, before descriptors may run out.
    Environment::capture();
    const std::string mode = argv[1];
    if (mode == "set" && argc == 4)
        return Prefs::setInteger(argv[2], std::atoll(argv[3])) ? 0 : 1;
    if (mode == "fill" && argc == 4) {
        const int count = std::atoi(argv[3]);
        for (int i = 0; i < count; ++i)
            if (!Prefs::setInteger(std::string(argv[2]) + std::to_string(i), i))
                return 1;
        return 0;
    }
    if (mode == "probe" && argc == 3) {
        Prefs::registerDefaults();
        const int free = std::atoi(argv[2]);
        std::vector<int> taken;
        if (!dropPermissionOverride() || (free >= 0 && !starve(free, taken)))
            return 3;
        const long long read = Prefs::integer(Prefs::Keys::refreshIntervalMinutes);
        const bool wrote = Prefs::setBool(Prefs::Keys::notifyOnReset, true);
        // Given back before the exit, where a sanitizer's checks may need descriptors.
        for (int fd : taken)
            ::close(fd);
        const std::string line = "read=" + std::to_string(read) + " wrote=" + (wrote ? "1" : "0") + "\n";
        return ::write(1, line.data(), line.size()) == ssize_t(line.size()) ? 0 : 4;
    }
    return 2;
}
