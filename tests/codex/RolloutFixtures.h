#pragma once
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "core/Dates.h"

// Builders for Codex session-rollout files in a temporary home.
namespace RolloutFixtures {
inline double unixSeconds(std::chrono::system_clock::time_point t) { return Dates::toUnixSeconds(t); }

// One event line carrying a rate-limit object, nested as the Codex tool writes it.
inline std::string rateLimitLine(const nlohmann::json& rateLimits) {
    nlohmann::json line = {{"timestamp", "2026-01-01T00:00:00Z"},
                           {"type", "event_msg"},
                           {"payload", {{"type", "token_count"}, {"rate_limits", rateLimits}}}};
    return line.dump() + "\n";
}

inline nlohmann::json windowObject(double percent, int minutes, std::chrono::system_clock::time_point resetsAt) {
    return {{"used_percent", percent}, {"window_minutes", minutes}, {"resets_at", unixSeconds(resetsAt)}};
}

// Writes `content` at `path` (parents created) and sets its modification time.
inline void writeFile(const std::filesystem::path& path, const std::string& content,
                      std::chrono::system_clock::time_point mtime) {
    std::filesystem::create_directories(path.parent_path());
    {
        std::ofstream out(path, std::ios::binary);
        out << content;
    }
    auto sinceEpoch = std::chrono::duration_cast<std::chrono::nanoseconds>(mtime.time_since_epoch()).count();
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = sinceEpoch / 1000000000;
    times[0].tv_nsec = times[1].tv_nsec = sinceEpoch % 1000000000;
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}
} // namespace RolloutFixtures
