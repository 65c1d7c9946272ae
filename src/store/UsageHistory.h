#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/Models.h"

// Remembers every limit window's last reading under the "usageHistory" preference and detects
// resets between refreshes. Each call reads the history afresh; nothing is kept in memory.
// "Now" comes from Clock::now().
namespace UsageHistory {
using TimePoint = std::chrono::system_clock::time_point;

struct Record {
    std::optional<double> lastPercent;
    TimePoint lastSeen{};
    std::optional<TimePoint> lastWindowReset;
    std::optional<TimePoint> observedResetAt;
    std::optional<double> percentBeforeReset;
    std::optional<int64_t> windowMinutes;
    std::optional<std::string> lastSource;

    bool operator==(const Record&) const = default;
};

struct ResetEvent {
    std::string windowID;
    std::string providerID;
    std::string labelKey;
    std::optional<std::string> groupTitle;
    TimePoint at{};
    double percentBefore = 0;

    bool operator==(const ResetEvent&) const = default;
};

struct RecentReset {
    TimePoint at{};
    double percentBefore = 0;

    bool operator==(const RecentReset&) const = default;
};

// Keyed by window identifier.
using History = std::map<std::string, Record>;

// Records one refresh's statuses and returns the resets found, in status, group and window
// order. Windows without a (finite) percentage are skipped and their records left as they are.
std::vector<ResetEvent> record(const std::vector<ProviderStatus>& statuses);

// The next expected reset of a window from its last observed reset and its length.
std::optional<TimePoint> predictedReset(const std::string& windowID);

// The last observed reset of a window when it happened less than `within` seconds ago.
std::optional<RecentReset> recentReset(const std::string& windowID, double within);

// The stored JSON form: compact, dates as seconds since 2001-01-01 UTC, absent fields left out.
// Encoding never fails: a non-finite percentage is left out like an absent one.
std::string encode(const History& history);
// Empty when the text is not an object of well-formed records (each needs "lastSeen").
History decode(const std::string& text);
} // namespace UsageHistory
