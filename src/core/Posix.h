#pragma once
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace Posix {
// Writes all of `data` to `fd`, again after interrupted or partial writes; false on any other
// failure (errno says which).
bool writeAll(int fd, std::string_view data);

// Waits until `fd` is ready for `events` (poll's flags) or `deadline` passes, again after
// interruptions; false at the deadline or on an error.
bool waitUntil(int fd, short events, std::chrono::steady_clock::time_point deadline);

// The whole of a regular file of at most `maxBytes`; nothing for other kinds (a FIFO must not
// block the caller), unreadable or larger files.
std::optional<std::string> readRegularFile(const std::filesystem::path& path, size_t maxBytes);
} // namespace Posix
