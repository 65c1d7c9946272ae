#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

// The application's defaults store: one JSON file shared by every process of the user,
// $XDG_CONFIG_HOME/gaugelet/defaults.json (else ~/.config/gaugelet/defaults.json).
// Reads see other processes' writes at once, and parse the file only when it changed; writers are serialised by a lock
// file and re-read the file before they change it, so concurrent writers never lose each other's keys.
namespace Prefs {
namespace Keys {
inline constexpr const char* launchAtLogin = "launchAtLogin";
inline constexpr const char* autoUpdate = "autoUpdate";
inline constexpr const char* refreshIntervalMinutes = "refreshIntervalMinutes";
inline constexpr const char* claudeKeychainConsent = "claudeKeychainConsent";
inline constexpr const char* notifyOnReset = "notifyOnReset";
// Whether a notification warns when a window's pace reaches its limit before the reset.
inline constexpr const char* warnBeforeLimit = "warnBeforeLimit";
inline constexpr const char* appLanguage = "appLanguage";
// Whether the tray shows the highest percentage beside the icon, where its host can.
inline constexpr const char* showPercentBesideIcon = "showPercentBesideIcon";
inline constexpr const char* cachedStatusJSON = "cachedStatusJSON";
// When the cache was last written: whole seconds since 2001-01-01 UTC.
inline constexpr const char* cachedStatusDate = "cachedStatusDate";
inline constexpr const char* usageHistory = "usageHistory";
inline constexpr const char* updateAttempts = "updateAttempts";
inline constexpr const char* claudePlanCache = "claudePlanCache";
} // namespace Keys

// Where the store lives, computed from the environment at each call.
std::filesystem::path filePath();

// The largest file read. Ours hold a few hundred kilobytes at most; anything larger is not read
// at all and counts as unreadable (defaults apply, nothing is written, nothing is set aside).
inline constexpr uint64_t kMaxFileBytes = 8 * 1024 * 1024;

// A lookup reuses the parsed file while its identity, size and change times stay the same, once
// they are older than this many seconds; until then it compares the bytes, since a write within
// one timestamp tick may leave all of them as they were.
inline constexpr double kSettleSeconds = 2.5;

// Why the file cannot be read at the moment ("Permission denied", "larger than 8 MiB"), or
// nothing when it can be, or does not exist.
std::optional<std::string> readProblem();

// The in-memory fallback layer of the five settings; never written to the file.
void registerDefaults();

// Typed reads. A key neither stored nor registered reads as false, 0 or absent; a stored
// value of another type reads the same way.
bool boolean(const std::string& key);
int64_t integer(const std::string& key);
std::optional<std::string> string(const std::string& key);
std::optional<std::string> data(const std::string& key);
std::optional<nlohmann::json> dictionary(const std::string& key);
bool contains(const std::string& key);

// Writes persist at once. They return false when the file could not be written, and refuse
// (false, file untouched) while the file cannot be read. A symbolic link at the file's path is
// kept: its target is replaced.
bool setBool(const std::string& key, bool value);
bool setInteger(const std::string& key, int64_t value);
bool setString(const std::string& key, const std::string& value);
bool setData(const std::string& key, const std::string& bytes);
bool setDictionary(const std::string& key, const nlohmann::json& object);
bool remove(const std::string& key);

// The value the file holds under a key, whatever its type (registered defaults not included),
// and the way to put it back: an absent value removes the key. For callers that change a key
// for a moment and must leave the user's file as it was.
std::optional<nlohmann::json> storedValue(const std::string& key);
bool restoreValue(const std::string& key, const std::optional<nlohmann::json>& value);

// Reads and replaces a dictionary under the writers' lock, so that no other writer (thread or
// process) slips in between: `change` gets the stored dictionary, absent when the key holds none,
// and returns the new one.
bool updateDictionary(const std::string& key,
                      const std::function<nlohmann::json(const std::optional<nlohmann::json>& stored)>& change);
} // namespace Prefs
