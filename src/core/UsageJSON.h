#pragma once
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/Models.h"

// Lenient readers of rate-limit window objects whose field names vary between versions
// of the producing software.
namespace UsageJSON {
// A number, a boolean (1/0) or a string that is wholly a numeric literal. Non-finite results
// (infinity, not-a-number, overflow) read as absent: one odd outside value must never reach
// a stored record.
std::optional<double> number(const nlohmann::json* value);
inline std::optional<double> number(const nlohmann::json& object, const char* key) {
    if (!object.is_object())
        return std::nullopt;
    auto it = object.find(key);
    return it == object.end() ? std::nullopt : number(&*it);
}

// The value under `a` when present (whatever its type), else the value under `b`; null when neither.
const nlohmann::json* firstPresent(const nlohmann::json& object, const char* a, const char* b);

// One window from its object; nothing when the object has no usable percentage.
std::optional<LimitWindow> window(const nlohmann::json& object, TimePoint eventDate, const std::string& idPrefix);

// The first JSON object stored under `key`, searching at most eight levels deep.
const nlohmann::json* findDict(const std::string& key, const nlohmann::json& value, int depth = 0);

// True when more than `limit` objects and arrays nest inside one another ("[{}]" nests two).
// Walks without recursion, so a parsed document can be checked before code that copies,
// compares or prints it recursively.
bool nestedDeeperThan(const nlohmann::json& value, size_t limit);

// "window.5h", "window.week" or a ready text such as "2 h", "2 d", "45 min".
std::string windowLabelKey(std::optional<int64_t> minutes);

// Truncates toward zero; nothing when the value does not fit 64 bits.
std::optional<int64_t> truncateToInt64(double v);
} // namespace UsageJSON
