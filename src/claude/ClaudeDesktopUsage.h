#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/Models.h"

// The plan-usage history that the Claude desktop app keeps under the home directory, and the
// fallback status built from its newest sample and the transcript estimate. Read only.
namespace ClaudeDesktopUsage {
using TimePoint = std::chrono::system_clock::time_point;

struct Sample {
    TimePoint date;                 // when the desktop app took the sample
    std::optional<double> fiveHour; // percent used of the 5-hour window, as stored
    std::optional<double> sevenDay; // percent used of the weekly window, as stored

    bool operator==(const Sample&) const = default;
};

// "Library/Application Support/Claude/plan-usage-history.json" below `home`.
std::filesystem::path historyFile(const std::filesystem::path& home);
// Where the desktop app may keep its history, in the order they are tried: its folder in the
// configuration home ("Claude/plan-usage-history.json" below $XDG_CONFIG_HOME, else
// ~/.config), then historyFile(home).
std::vector<std::filesystem::path> historyFiles();

// The samples of a history file, oldest first (equal dates keep file order); an unreadable or
// malformed file gives an empty list.
std::vector<Sample> samples(const std::filesystem::path& path);

// The desktop fallback of the Claude provider for the first of historyFiles() that holds
// samples and Clock::now():
// a "claude.five_hour" reading at most 45 minutes old (else the transcript estimate as
// "claude.local5h") and a "claude.seven_day" reading at most 12 hours old. Nothing when there
// is no window to show.
std::optional<ProviderStatus> desktopStatus();
} // namespace ClaudeDesktopUsage
