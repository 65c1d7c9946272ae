#pragma once
#include <string>
#include <vector>

#include "core/Models.h"

// The short forms of a set of statuses that the tray icon, its tooltip and the status-bar line
// share, so that they never disagree.
namespace UsageSummary {
enum class Level { normal, warning, critical };

// 100 or more is critical, 90 or more is warning, anything else (NaN included) normal.
Level level(double percent);

// The highest used percentage of any window of any status, whatever its state or source;
// 0 when no window has one.
double maxUsedPercent(const std::vector<ProviderStatus>& statuses);

// "Codex" or "Claude", followed by the account label when `statuses` holds more than one status
// of the same provider.
std::string shortName(const ProviderStatus& status, const std::vector<ProviderStatus>& statuses);

// One short line, e.g. "Codex 42% · Claude a 10% · Claude b 88%": each status that has a
// percentage, with its highest; empty when no status has one.
std::string line(const std::vector<ProviderStatus>& statuses);

// One line per window that has a percentage, in the interface language:
// "Codex · 5 hours: 42% · resets at 3:45 PM · in 2h 5m", with the group's title after the name
// when the status has several groups, as its card in the popover does. Empty when none has one.
std::vector<std::string> windowLines(const std::vector<ProviderStatus>& statuses);
} // namespace UsageSummary
