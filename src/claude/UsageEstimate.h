#pragma once
#include <chrono>
#include <cstdint>

namespace ClaudeLocalUsage {
// The tokens spent in the current 5-hour usage block and when that block ends.
struct Estimate {
    int64_t tokens = 0;                                // always greater than 0
    std::chrono::system_clock::time_point blockEndsAt; // block start plus 5 hours, in the future when returned

    bool operator==(const Estimate&) const = default;
};
} // namespace ClaudeLocalUsage
