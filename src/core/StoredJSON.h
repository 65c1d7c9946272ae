#pragma once
#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/Dates.h"

// Strict readers for the program's own stored records (cached statuses, usage history).
// Each returns false when the member is malformed; a missing or null optional member leaves
// `out` absent. Dates are numbers of seconds since 2001-01-01 UTC.
namespace StoredJSON {
using json = nlohmann::json;
using TimePoint = std::chrono::system_clock::time_point;

inline bool date(const json& v, TimePoint& out) {
    if (!v.is_number())
        return false;
    auto t = Dates::fromReferenceSeconds(v.get<double>());
    if (!t)
        return false;
    out = *t;
    return true;
}

inline bool string(const json& o, const char* key, std::string& out) {
    auto it = o.find(key);
    if (it == o.end() || !it->is_string())
        return false;
    out = it->get<std::string>();
    return true;
}

inline bool optString(const json& o, const char* key, std::optional<std::string>& out) {
    auto it = o.find(key);
    if (it == o.end() || it->is_null())
        return true;
    if (!it->is_string())
        return false;
    out = it->get<std::string>();
    return true;
}

inline bool optDate(const json& o, const char* key, std::optional<TimePoint>& out) {
    auto it = o.find(key);
    if (it == o.end() || it->is_null())
        return true;
    TimePoint t;
    if (!date(*it, t))
        return false;
    out = t;
    return true;
}

inline bool optInt(const json& o, const char* key, std::optional<int64_t>& out) {
    auto it = o.find(key);
    if (it == o.end() || it->is_null())
        return true;
    if (!it->is_number_integer() || (it->is_number_unsigned() && it->get<uint64_t>() > uint64_t(INT64_MAX)))
        return false;
    out = it->get<int64_t>();
    return true;
}

// A finite number; not-a-number and infinities are malformed.
inline bool optDouble(const json& o, const char* key, std::optional<double>& out) {
    auto it = o.find(key);
    if (it == o.end() || it->is_null())
        return true;
    if (!it->is_number() || !std::isfinite(it->get<double>()))
        return false;
    out = it->get<double>();
    return true;
}
} // namespace StoredJSON
