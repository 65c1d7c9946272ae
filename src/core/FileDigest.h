#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace FileDigest {
// The SHA-256 of a file's bytes in lower-case hex, read in pieces; nullopt when it cannot be read.
std::optional<std::string> sha256Hex(const std::filesystem::path& file);
} // namespace FileDigest
