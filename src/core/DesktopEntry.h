#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <string>

// Reads freedesktop desktop entries (launcher and autostart files).
namespace DesktopEntry {

// The keys of the file's "[Desktop Entry]" group and their raw values, blanks around the "="
// dropped (a later key of the same name wins); later groups are actions and are not read.
// Nothing when the file cannot be read.
std::optional<std::map<std::string, std::string>> mainGroup(const std::filesystem::path& file);

} // namespace DesktopEntry
