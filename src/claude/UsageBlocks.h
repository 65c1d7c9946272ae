#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "claude/UsageEstimate.h"

// The 5-hour usage blocks over dated token counts. A block starts at the whole UTC hour of its
// first entry and ends 5 hours later; an entry at or after the end, or more than 5 hours after
// the entry before it, starts the next block.
namespace UsageBlocks {
struct Entry {
    std::chrono::system_clock::time_point date;
    int64_t tokens;
};

// The last block when it is still running at `now` (sorts `entries` by date); its total
// saturates at the largest 64-bit count.
std::optional<ClaudeLocalUsage::Estimate> activeBlock(std::vector<Entry>& entries,
                                                      std::chrono::system_clock::time_point now);
} // namespace UsageBlocks
