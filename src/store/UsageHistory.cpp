#include "store/UsageHistory.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "core/Clock.h"
#include "core/Dates.h"
#include "core/Prefs.h"
#include "core/StoredJSON.h"

using nlohmann::json;
using namespace StoredJSON;

namespace {
constexpr double kMaxGapSeconds = 3600;
constexpr double kResetDrop = 8;
constexpr double kResetMoveSeconds = 60;

UsageHistory::History load() {
    auto data = Prefs::data(Prefs::Keys::usageHistory);
    return data ? UsageHistory::decode(*data) : UsageHistory::History{};
}

void save(const UsageHistory::History& history) {
    Prefs::setData(Prefs::Keys::usageHistory, UsageHistory::encode(history));
}

double seconds(UsageHistory::TimePoint t) { return Dates::toUnixSeconds(t); }

std::optional<UsageHistory::Record> decodeRecord(const json& o) {
    if (!o.is_object())
        return std::nullopt;
    UsageHistory::Record r;
    auto seen = o.find("lastSeen");
    if (seen == o.end() || !date(*seen, r.lastSeen))
        return std::nullopt;
    if (!optDouble(o, "lastPercent", r.lastPercent) || !optDate(o, "lastWindowReset", r.lastWindowReset) ||
        !optDate(o, "observedResetAt", r.observedResetAt) ||
        !optDouble(o, "percentBeforeReset", r.percentBeforeReset) || !optInt(o, "windowMinutes", r.windowMinutes) ||
        !optString(o, "lastSource", r.lastSource))
        return std::nullopt;
    return r;
}

bool finite(const std::optional<double>& v) { return v && std::isfinite(*v); }
} // namespace

std::string UsageHistory::encode(const History& history) {
    json all = json::object();
    for (const auto& [id, r] : history) {
        json o = json::object();
        if (finite(r.lastPercent))
            o["lastPercent"] = *r.lastPercent;
        o["lastSeen"] = Dates::toReferenceSeconds(r.lastSeen);
        if (r.lastWindowReset)
            o["lastWindowReset"] = Dates::toReferenceSeconds(*r.lastWindowReset);
        if (r.observedResetAt)
            o["observedResetAt"] = Dates::toReferenceSeconds(*r.observedResetAt);
        if (finite(r.percentBeforeReset))
            o["percentBeforeReset"] = *r.percentBeforeReset;
        if (r.windowMinutes)
            o["windowMinutes"] = *r.windowMinutes;
        if (r.lastSource)
            o["lastSource"] = *r.lastSource;
        all[id] = std::move(o);
    }
    return all.dump(-1, ' ', false, json::error_handler_t::replace);
}

UsageHistory::History UsageHistory::decode(const std::string& text) {
    json j = json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object())
        return {};
    History out;
    for (const auto& [id, value] : j.items()) {
        auto r = decodeRecord(value);
        if (!r)
            return {};
        out.emplace(id, std::move(*r));
    }
    return out;
}

std::vector<UsageHistory::ResetEvent> UsageHistory::record(const std::vector<ProviderStatus>& statuses) {
    History history = load();
    const TimePoint now = Clock::now();
    std::vector<ResetEvent> events;
    for (const auto& status : statuses) {
        const std::string source = toString(status.source);
        for (const auto& group : status.groups) {
            for (const auto& w : group.windows) {
                // A non-finite reading is no reading: it must never reach the stored history.
                if (!finite(w.usedPercent))
                    continue;
                const double p = *w.usedPercent;
                auto found = history.find(w.id);
                const Record* old = found == history.end() ? nullptr : &found->second;

                bool reset = false;
                if (old && old->lastSource == source && seconds(now) - seconds(old->lastSeen) <= kMaxGapSeconds) {
                    const bool fell = old->lastPercent && p <= *old->lastPercent - kResetDrop;
                    const bool moved = old->lastWindowReset && w.resetsAt &&
                                       seconds(*w.resetsAt) > seconds(*old->lastWindowReset) + kResetMoveSeconds;
                    reset = fell || moved;
                }

                Record next;
                if (old) {
                    next = *old;
                } else {
                    next.lastSeen = now;
                    next.windowMinutes = w.windowMinutes;
                    next.lastSource = source;
                }
                if (reset && old->lastPercent) {
                    next.observedResetAt = now;
                    next.percentBeforeReset = old->lastPercent;
                    events.push_back({w.id, status.providerID, w.labelKey, group.title, now, *old->lastPercent});
                }
                next.lastPercent = p;
                next.lastSeen = now;
                next.lastWindowReset = w.resetsAt;
                next.lastSource = source;
                if (w.windowMinutes)
                    next.windowMinutes = w.windowMinutes;
                history[w.id] = std::move(next);
            }
        }
    }
    save(history);
    return events;
}

std::optional<UsageHistory::TimePoint> UsageHistory::predictedReset(const std::string& windowID) {
    const History history = load();
    auto it = history.find(windowID);
    if (it == history.end() || !it->second.observedResetAt || !it->second.windowMinutes ||
        *it->second.windowMinutes < 1)
        return std::nullopt;
    using Ns = TimePoint::duration;
    // Beyond this length a period no longer fits the clock's range.
    constexpr int64_t kMaxMinutes = std::chrono::duration_cast<std::chrono::minutes>(Ns::max()).count() / 2;
    if (*it->second.windowMinutes > kMaxMinutes)
        return std::nullopt;
    const int64_t period = std::chrono::duration_cast<Ns>(std::chrono::minutes(*it->second.windowMinutes)).count();
    const int64_t now = Clock::now().time_since_epoch().count();
    int64_t t;
    if (__builtin_add_overflow(it->second.observedResetAt->time_since_epoch().count(), period, &t))
        return std::nullopt;
    if (t < now) {
        // Whole periods until t is no longer earlier than now, computed at once rather than looped.
        int64_t gap, add;
        if (__builtin_sub_overflow(now, t, &gap))
            return std::nullopt;
        const int64_t steps = gap / period + (gap % period != 0 ? 1 : 0);
        if (__builtin_mul_overflow(steps, period, &add) || __builtin_add_overflow(t, add, &t))
            return std::nullopt;
    }
    return TimePoint(Ns(t));
}

std::optional<UsageHistory::RecentReset> UsageHistory::recentReset(const std::string& windowID, double within) {
    const History history = load();
    auto it = history.find(windowID);
    if (it == history.end() || !it->second.observedResetAt || !it->second.percentBeforeReset)
        return std::nullopt;
    const double age = seconds(Clock::now()) - seconds(*it->second.observedResetAt);
    if (within > age)
        return RecentReset{*it->second.observedResetAt, *it->second.percentBeforeReset};
    return std::nullopt;
}
