#pragma once
#include <filesystem>
#include <vector>

// Where Claude Code leaves its login in the home directory.
namespace ClaudeCredentialFiles {
// ~/.claude/.credentials.json and ~/.config/claude/.credentials.json, those that exist (a
// symbolic link only when its target exists).
std::vector<std::filesystem::path> present();
} // namespace ClaudeCredentialFiles
