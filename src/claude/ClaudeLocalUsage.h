#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "claude/UsageEstimate.h"

// Estimate of the tokens spent in the current 5-hour usage block, from the JSON Lines
// transcripts that Claude Code keeps below ~/.claude/projects. Reads files only; no state.
namespace ClaudeLocalUsage {
using TimePoint = std::chrono::system_clock::time_point;

// What one transcript line contributes, before de-duplication.
struct UsageLine {
    TimePoint date;
    // "message"."id" + "|" + "requestId"; absent when the line has no request id, so such
    // lines are never taken for duplicates.
    std::optional<std::string> dedupKey;
    // Sum of the four token counts; absent when it does not fit 64 bits.
    std::optional<int64_t> tokens;

    bool operator==(const UsageLine&) const = default;
};

// The transcript directory of the current home ($HOME/.claude/projects); empty without HOME.
std::filesystem::path defaultDirectory();

// The active block over the ".jsonl" files below `baseDir` (default: defaultDirectory())
// modified in the last 6 hours; nothing when there is no active block or no readable directory.
// Files are streamed through a fixed buffer, so memory does not grow with a file's size.
std::optional<Estimate> activeBlock(const std::optional<std::filesystem::path>& baseDir = std::nullopt);

// One line (without its line feed): nothing unless it contains "usage" as a quoted word, is a
// JSON object in valid UTF-8 whose "message" and "message"."usage" are objects and whose
// "timestamp" is an internet date-time.
std::optional<UsageLine> parseLine(std::string_view line);
} // namespace ClaudeLocalUsage
