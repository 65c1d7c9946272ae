// The updater's helpers that the release side and the install side share.
#include "update/UpdaterCommon.h"

#include <cstdio>
#include <random>

namespace fs = std::filesystem;

namespace {
constexpr size_t kMaxVersionLength = 32; // a version is a short dotted number
} // namespace

bool UpdaterCommon::validVersion(const std::string& v) {
    if (v.empty() || v.size() > kMaxVersionLength || v.front() == '.' || v.back() == '.')
        return false;
    char previous = 0;
    for (char c : v) {
        if (c == '.' && previous == '.')
            return false;
        if (c != '.' && (c < '0' || c > '9'))
            return false;
        previous = c;
    }
    return true;
}

std::string UpdaterCommon::freshUUID() {
    std::random_device rd;
    unsigned char b[16];
    for (auto& x : b)
        x = static_cast<unsigned char>(rd());
    b[6] = (b[6] & 0x0F) | 0x40;
    b[8] = (b[8] & 0x3F) | 0x80;
    char out[37];
    std::snprintf(out, sizeof out, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return out;
}

void UpdaterCommon::removeTree(const fs::path& p) {
    std::error_code ec;
    if (fs::symlink_status(p, ec).type() == fs::file_type::directory) {
        fs::permissions(p, fs::perms::owner_all, fs::perm_options::add, ec);
        for (auto it = fs::recursive_directory_iterator(p, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            std::error_code e2;
            if (it->symlink_status(e2).type() == fs::file_type::directory)
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, e2);
        }
    }
    fs::remove_all(p, ec);
}
