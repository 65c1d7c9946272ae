#include "claude/CredentialFiles.h"

#include <sys/stat.h>

#include "core/Environment.h"

namespace fs = std::filesystem;

std::vector<fs::path> ClaudeCredentialFiles::present() {
    const fs::path home = Environment::home();
    std::vector<fs::path> out;
    for (fs::path p : {home / ".claude" / ".credentials.json", home / ".config" / "claude" / ".credentials.json"}) {
        // A symbolic link counts only when its target exists: a dangling one holds no credential.
        struct stat st;
        if (::lstat(p.c_str(), &st) == 0 && (!S_ISLNK(st.st_mode) || ::stat(p.c_str(), &st) == 0))
            out.push_back(std::move(p));
    }
    return out;
}
