#include "core/UsageJSON.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <utility>
#include <vector>

#include "core/Dates.h"

using nlohmann::json;

namespace {
// strtod in the "C" locale, whatever the process locale is.
double parseDoubleC(const char* s, char** end) {
    static locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
    return strtod_l(s, end, c);
}
} // namespace

std::optional<double> UsageJSON::number(const json* v) {
    if (!v)
        return std::nullopt;
    double d;
    if (v->is_boolean()) {
        d = v->get<bool>() ? 1 : 0;
    } else if (v->is_number()) {
        d = v->get<double>();
    } else if (v->is_string()) {
        const std::string& s = v->get_ref<const std::string&>();
        if (s.empty() || s.find('\0') != std::string::npos)
            return std::nullopt;
        unsigned char first = static_cast<unsigned char>(s[0]);
        if (std::isspace(first))
            return std::nullopt;
        char* end = nullptr;
        d = parseDoubleC(s.c_str(), &end);
        if (end != s.c_str() + s.size())
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    if (!std::isfinite(d))
        return std::nullopt;
    return d;
}

const json* UsageJSON::firstPresent(const json& o, const char* a, const char* b) {
    if (!o.is_object())
        return nullptr;
    auto it = o.find(a);
    if (it != o.end())
        return &*it;
    it = o.find(b);
    return it == o.end() ? nullptr : &*it;
}

std::optional<int64_t> UsageJSON::truncateToInt64(double v) {
    if (!std::isfinite(v))
        return std::nullopt;
    double t = std::trunc(v);
    if (t >= 9223372036854775807.0 || t < -9223372036854775808.0)
        return std::nullopt;
    return static_cast<int64_t>(t);
}

std::optional<LimitWindow> UsageJSON::window(const json& o, TimePoint eventDate, const std::string& idPrefix) {
    if (!o.is_object())
        return std::nullopt;
    auto percent = number(firstPresent(o, "used_percent", "usage_percent"));
    if (!percent)
        return std::nullopt;

    std::optional<int64_t> minutes;
    if (auto wm = number(o, "window_minutes")) {
        minutes = truncateToInt64(*wm);
    } else if (auto ws = number(firstPresent(o, "limit_window_seconds", "window_seconds"))) {
        minutes = truncateToInt64(*ws / 60.0);
    }

    std::optional<TimePoint> resetsAt;
    const json* reset = firstPresent(o, "resets_at", "reset_at");
    if (auto r = number(reset)) {
        resetsAt = Dates::fromUnixSeconds(*r);
    } else if (reset && reset->is_string()) {
        resetsAt = Dates::parseISO8601Any(reset->get<std::string>());
    } else if (auto rel = number(firstPresent(o, "resets_in_seconds", "reset_after_seconds"))) {
        resetsAt = Dates::fromUnixSeconds(Dates::toUnixSeconds(eventDate) + *rel);
    }

    LimitWindow w;
    w.id = idPrefix + "." + std::to_string(minutes.value_or(0));
    w.labelKey = windowLabelKey(minutes);
    w.usedPercent = std::max(0.0, std::min(100.0, *percent));
    w.resetsAt = resetsAt;
    w.windowMinutes = minutes;
    return w;
}

const json* UsageJSON::findDict(const std::string& key, const json& value, int depth) {
    if (depth > 7)
        return nullptr;
    if (value.is_object()) {
        auto it = value.find(key);
        if (it != value.end() && it->is_object())
            return &*it;
        for (const auto& child : value) {
            if (auto r = findDict(key, child, depth + 1))
                return r;
        }
        return nullptr;
    }
    if (value.is_array()) {
        for (const auto& child : value) {
            if (auto r = findDict(key, child, depth + 1))
                return r;
        }
    }
    return nullptr;
}

bool UsageJSON::nestedDeeperThan(const json& value, size_t limit) {
    std::vector<std::pair<const json*, size_t>> pending{{&value, 0}};
    while (!pending.empty()) {
        auto [v, depth] = pending.back();
        pending.pop_back();
        if (!v->is_object() && !v->is_array())
            continue;
        if (depth >= limit)
            return true;
        for (const auto& child : *v)
            pending.emplace_back(&child, depth + 1);
    }
    return false;
}

std::string UsageJSON::windowLabelKey(std::optional<int64_t> minutes) {
    if (!minutes)
        return "window.5h";
    int64_t m = *minutes;
    if (m >= 280 && m <= 320)
        return "window.5h";
    if (m >= 10000 && m <= 10160)
        return "window.week";
    if (m >= 1440)
        return std::to_string(m / 1440) + " d";
    if (m >= 60)
        return std::to_string(m / 60) + " h";
    return std::to_string(m) + " min";
}
