#include "claude/UsageBlocks.h"

#include <algorithm>

#include "core/Dates.h"

using namespace std::chrono_literals;

std::optional<ClaudeLocalUsage::Estimate> UsageBlocks::activeBlock(std::vector<Entry>& entries,
                                                                   std::chrono::system_clock::time_point now) {
    constexpr auto kBlockLength = 18000s;
    if (entries.empty())
        return std::nullopt;
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.date < b.date; });
    using TimePoint = std::chrono::system_clock::time_point;
    auto floorToUTCHour = [](TimePoint t) { return std::chrono::floor<std::chrono::hours>(t); };
    TimePoint start = floorToUTCHour(entries.front().date);
    TimePoint previous = entries.front().date;
    int64_t total = 0;
    for (const Entry& en : entries) {
        if (en.date >= start + kBlockLength ||
            Dates::secondsBetween(previous, en.date) > static_cast<double>(kBlockLength.count())) {
            start = floorToUTCHour(en.date);
            total = en.tokens;
        } else if (__builtin_add_overflow(total, en.tokens, &total)) {
            total = INT64_MAX;
        }
        previous = en.date;
    }
    const TimePoint end = start + kBlockLength;
    if (now < end)
        return ClaudeLocalUsage::Estimate{total, end};
    return std::nullopt;
}
