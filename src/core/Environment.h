#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// The process environment as the program sees it: one snapshot, taken on the main thread at
// start. The C environment is not safe to read while another thread changes it, so worker
// threads read only the snapshot, and it is taken again only while no worker runs (tests that
// set variables do so, see Workers::waitIdle).
namespace Environment {
// Copies the whole process environment into a new snapshot. Main thread only.
void capture();

// A variable of the snapshot; nullopt when it was not set. The first call without a capture
// takes one.
std::optional<std::string> variable(const std::string& name);
// The same, with an empty value counting as unset.
std::optional<std::string> nonEmpty(const std::string& name);
// The whole snapshot as "NAME=value" entries, for the environment of a process the program starts.
std::vector<std::string> all();

// The one home-directory rule: $HOME when set and not empty, else the password database's entry
// for the current user, else "/".
std::filesystem::path home();
// $XDG_CONFIG_HOME when absolute (relative values are invalid by the base-directory rules),
// else home() / ".config".
std::filesystem::path configHome();
// $XDG_STATE_HOME when absolute, else home() / ".local/state".
std::filesystem::path stateHome();
} // namespace Environment
