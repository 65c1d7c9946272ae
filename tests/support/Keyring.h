#pragma once
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "support/Process.h"

// Inside with-secret-service.sh: locks the login keyring and makes gnome-keyring load it again
// from disk, as it loads a locked keyring at the start of a session. A keyring loaded locked keeps
// only hashed attributes ("gkr:compat:hashed:service"), so nothing can read an item's names; a
// search by name still finds it. gnome-keyring reloads a keyring whose file or folder time moved
// on its next request, whenever its own write happened: that timing is made certain here.
inline ::testing::AssertionResult lockKeyringAsLoadedFromDisk() {
    const char* folder = std::getenv("GAUGELET_TEST_KEYRINGS");
    if (!folder)
        return ::testing::AssertionFailure() << "run through with-secret-service.sh";
    auto lock = runProcess({"/usr/bin/env", "gdbus", "call", "--session", "--dest", "org.freedesktop.secrets",
                            "--object-path", "/org/freedesktop/secrets", "--method",
                            "org.freedesktop.Secret.Service.Lock", "['/org/freedesktop/secrets/collection/login']"});
    if (lock.exitCode != 0)
        return ::testing::AssertionFailure() << "Lock: " << lock.err;
    const std::filesystem::path keyrings(folder);
    const auto later = std::filesystem::last_write_time(keyrings) + std::chrono::minutes(1);
    std::error_code failed;
    for (const auto& path : {keyrings / "login.keyring", keyrings})
        if (std::filesystem::last_write_time(path, later, failed); failed)
            return ::testing::AssertionFailure() << path << ": " << failed.message();
    return ::testing::AssertionSuccess();
}
