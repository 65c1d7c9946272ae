#pragma once
#include <iosfwd>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

// How --debug-endpoints prints what the usage endpoints answer, with secrets and long strings
// replaced.
namespace Debug {
// Keys whose values are never printed, compared without regard to letter case.
const std::set<std::string>& secretKeys();

// Each provider's dump (its registry entry's debugDump) prints through these; DebugEndpoints runs
// them.

// Objects and arrays nested this deep (the top value being at depth 0) are replaced by
// `tooDeep`; no real answer comes near it.
inline constexpr int maxDepth = 64;
inline constexpr const char* tooDeep = "<too deep>";

// Prints the redacted value under a "--- label ---" line.
void dump(const std::string& label, const nlohmann::json& value, std::ostream& out);
nlohmann::json redact(const nlohmann::json& value, const std::string& key);
// Prints an answer's body: its dump when it is JSON, else its first 400 bytes as text, or
// "<binary>" when those are not UTF-8.
void printBody(const std::string& label, const std::string& body, std::ostream& out);
} // namespace Debug
