#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/Models.h"
#include "store/ReadingsLog.h"

// The one-line status for status bars (waybar, polybar, i3blocks, tmux): the figures the tray
// app last cached, never fetched here, so that a bar running it every few seconds adds no
// requests and cannot swallow a reset the tray app would announce. It never writes the
// preferences.
namespace StatusLine {
// text: the tray tooltip's line; waybar: waybar's JSON object, whose tooltip adds the forecast
// line of each window that runs out before its reset; json: the statuses in the print form, as
// one array, each window with a "forecast" member (when its limit is reached, or null).
enum class Format { text, waybar, json };
std::optional<Format> formatFrom(const std::string& name);

// What the preferences hold: the decoded cache (nothing when absent or unreadable) and when it
// was written. Caches from before the date was stored are dated by their newest status.
struct Cache {
    std::optional<std::vector<ProviderStatus>> statuses;
    std::optional<TimePoint> writtenAt;
    std::optional<std::string> problem; // why the preferences file cannot be read, when it cannot
    // The windows' readings over time, for the forecasts of the waybar and json forms.
    std::vector<ReadingsLog::Entry> readings;
};
// `withReadings` also reads the readings file (the plain line has no use for it).
Cache read(bool withReadings = false);

// Each window's forecast from the cache's readings and the window's own figure, at `now`.
Forecast::Outcome forecastOf(const Cache& cache, const ProviderStatus& status, const LimitWindow& window,
                             TimePoint now);

// When the cache turns stale: two refresh intervals after it was written. Nothing when its
// date is unknown.
std::optional<TimePoint> staleAt(const Cache& cache, std::chrono::seconds interval);

// The line for `cache` at `now`, without its newline, in the interface language.
std::string render(const Cache& cache, Format format, TimePoint now, std::chrono::seconds interval);

// Prints the line once, or with `follow` once and then again whenever it changes (the cache
// is rewritten, or the figures turn stale or older), until SIGTERM, SIGINT or SIGHUP arrives or
// the reader of standard output goes away. Returns the exit status: 0 in each of those cases.
// A preferences file that cannot be read is said on the line and on standard error; printed
// once, that makes the exit status 1.
int run(Format format, bool follow);
} // namespace StatusLine
