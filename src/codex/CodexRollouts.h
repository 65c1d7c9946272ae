#pragma once
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "core/Models.h"

// The newest rate-limit figures that the Codex command-line tool recorded in its session logs
// (JSON Lines below "sessions" and "archived_sessions"). Reads only, never the network.
namespace CodexRollouts {
// $CODEX_HOME when set and not empty, else ~/.codex.
std::filesystem::path defaultBase();

// The status of the newest usable snapshot below `baseDir`, or nothing. Never throws.
std::optional<ProviderStatus> latestSnapshot(const std::filesystem::path& baseDir);

// The status from one file's newest rate-limit line; relative reset times count from `mtime`.
std::optional<ProviderStatus> snapshot(const std::filesystem::path& file, TimePoint mtime);

// At most the last `maxBytes` bytes of a regular file, decoded as UTF-8 with ill-formed
// sequences replaced; nothing when the file cannot be read or is empty.
std::optional<std::string> readTail(const std::filesystem::path& file, size_t maxBytes);
} // namespace CodexRollouts
