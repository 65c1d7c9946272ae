#include "platform/Bundle.h"

#include <system_error>

Bundle mainBundle() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return Bundle{};
    return Bundle::at(Bundle::locationOf(exe));
}
