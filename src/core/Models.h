#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

using TimePoint = std::chrono::system_clock::time_point;

enum class StatusSource { live, localSnapshot, localEstimate };
enum class ConnectionState { ok, notConnected, needsConsent, needsReconnect, rateLimited };

std::string toString(StatusSource s);
std::string toString(ConnectionState s);
std::optional<StatusSource> statusSourceFrom(const std::string& s);
std::optional<ConnectionState> connectionStateFrom(const std::string& s);

struct LimitWindow {
    std::string id;
    std::string labelKey;
    std::optional<double> usedPercent;
    std::optional<TimePoint> resetsAt;
    std::optional<int64_t> windowMinutes;
    std::optional<int64_t> tokensUsed;
    std::optional<TimePoint> readAt;

    bool operator==(const LimitWindow&) const = default;
};

struct LimitGroup {
    std::optional<std::string> title;
    std::vector<LimitWindow> windows;

    bool operator==(const LimitGroup&) const = default;
};

struct ProviderStatus {
    std::string providerID;
    std::string accountID;
    std::optional<std::string> accountLabel;
    std::vector<LimitGroup> groups;
    std::optional<std::string> planType;
    StatusSource source = StatusSource::localEstimate;
    TimePoint lastUpdated{};
    ConnectionState state = ConnectionState::notConnected;
    std::optional<std::string> noteKey;

    // Every window of every group, in group order.
    std::vector<LimitWindow> allWindows() const;

    bool operator==(const ProviderStatus&) const = default;
};

// JSON forms of the records. The cache form writes dates as seconds since 2001-01-01 UTC;
// the print form writes them as ISO 8601 UTC strings. Both leave absent fields out.
namespace ModelJSON {
enum class DateForm { reference2001, iso8601 };

// Empty when a percentage is not finite: such a status cannot be written.
std::optional<nlohmann::json> encode(const ProviderStatus& s, DateForm form = DateForm::reference2001);
std::optional<nlohmann::json> encode(const std::vector<ProviderStatus>& list);
// Strict: a missing required key, a wrong type or an unknown source or state gives nothing.
std::optional<ProviderStatus> decode(const nlohmann::json& j);
// The whole array decodes or nothing does.
std::optional<std::vector<ProviderStatus>> decodeList(const nlohmann::json& j);

// Compact UTF-8 text of the cache form; empty when encoding fails.
std::optional<std::string> encodeCache(const std::vector<ProviderStatus>& list);
std::optional<std::vector<ProviderStatus>> decodeCache(const std::string& data);

// Pretty-printed, keys sorted, ISO dates; empty when encoding fails.
std::optional<std::string> printForm(const ProviderStatus& s);
} // namespace ModelJSON
