#pragma once
#include <filesystem>
#include <string>

// The application's own login item. On Linux it is the XDG autostart entry
// $XDG_CONFIG_HOME/autostart/gaugelet.desktop (else ~/.config/autostart/...).
namespace LoginItem {
// Registers (true) or unregisters (false) the login item. On success "launchAtLogin" takes
// the new value and the result is true; on failure one line "LoginItem: <op> failed: <why>"
// goes to standard error, the preference is left alone and the result is false.
bool set(bool enabled);

// True only when the entry exists, is not hidden or switched off, and starts this program.
bool isEnabled();

// Where the entry lives, computed from the environment at each call.
std::filesystem::path entryPath();

// The path of the running executable (symbolic links resolved).
std::filesystem::path programPath();

// One argument of a desktop entry's Exec key, quoted and escaped as desktop entries
// require, ready to be written into the file.
std::string execArgument(const std::string& argument);
} // namespace LoginItem
