#pragma once
#include <filesystem>
#include <vector>

// Finds the credential files the Codex tools leave in the home directory.
namespace Accounts {
// auth*.json and accounts/*.json in $CODEX_HOME, ~/.codex and ~/.config/codex, in that order,
// each location once (compared by lexically normalised path; links are not resolved).
std::vector<std::filesystem::path> codexAuthFiles();
} // namespace Accounts
