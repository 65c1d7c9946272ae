#pragma once
// What the release side and the install side of the updater share.
#include <filesystem>
#include <string>

namespace UpdaterCommon {
// Versions end up in file names that are later removed recursively, so only short dotted numbers pass.
bool validVersion(const std::string& v);
// A fresh random identifier for names in the working directory.
std::string freshUUID();
// Removes a file or a whole tree without following links; unpacked trees may hold read-only folders.
void removeTree(const std::filesystem::path& p);
} // namespace UpdaterCommon
