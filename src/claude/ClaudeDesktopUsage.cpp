#include "claude/ClaudeDesktopUsage.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>

#include <nlohmann/json.hpp>

#include "claude/ClaudeLocalUsage.h"
#include "core/Clock.h"
#include "core/Dates.h"
#include "core/Environment.h"
#include "core/Prefs.h"
#include "core/UsageJSON.h"
#include "store/UsageHistory.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {
// How old the newest sample may be for each of its readings to be shown.
constexpr double kFiveHourMaxAge = 2700;
constexpr double kSevenDayMaxAge = 43200;
} // namespace

fs::path ClaudeDesktopUsage::historyFile(const fs::path& home) {
    return home / "Library" / "Application Support" / "Claude" / "plan-usage-history.json";
}

std::vector<fs::path> ClaudeDesktopUsage::historyFiles() {
    return {Environment::configHome() / "Claude" / "plan-usage-history.json", historyFile(Environment::home())};
}

std::vector<ClaudeDesktopUsage::Sample> ClaudeDesktopUsage::samples(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        return {};
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return {};

    json doc = json::parse(text, nullptr, false);
    if (!doc.is_object())
        return {};
    auto list = doc.find("samples");
    if (list == doc.end() || !list->is_array())
        return {};
    if (!std::all_of(list->begin(), list->end(), [](const json& e) { return e.is_object(); }))
        return {};

    std::vector<Sample> out;
    for (const json& element : *list) {
        auto t = UsageJSON::number(element, "t");
        if (!t)
            continue;
        auto date = Dates::fromUnixSeconds(*t / 1000.0);
        if (!date)
            continue; // beyond any representable date: as good as missing
        Sample s{*date, std::nullopt, std::nullopt};
        auto u = element.find("u");
        if (u != element.end() && u->is_object()) {
            s.fiveHour = UsageJSON::number(*u, "fh");
            s.sevenDay = UsageJSON::number(*u, "sd");
        }
        out.push_back(s);
    }
    std::stable_sort(out.begin(), out.end(), [](const Sample& a, const Sample& b) { return a.date < b.date; });
    return out;
}

std::optional<ProviderStatus> ClaudeDesktopUsage::desktopStatus() {
    const TimePoint now = Clock::now();
    std::vector<Sample> list;
    for (const auto& file : historyFiles())
        if (!(list = samples(file)).empty())
            break;
    const Sample* newest = list.empty() ? nullptr : &list.back();
    const double age = newest ? Dates::secondsBetween(newest->date, now) : std::numeric_limits<double>::infinity();

    const auto estimate = ClaudeLocalUsage::activeBlock();

    std::vector<LimitWindow> windows;
    bool fromHistory = false;
    if (newest && newest->fiveHour && age <= kFiveHourMaxAge) {
        LimitWindow w;
        w.id = "claude.five_hour";
        w.labelKey = "window.5h";
        w.usedPercent = newest->fiveHour;
        w.resetsAt = estimate ? std::optional<TimePoint>(estimate->blockEndsAt)
                              : UsageHistory::predictedReset("claude.five_hour");
        w.windowMinutes = 300;
        w.readAt = newest->date;
        windows.push_back(w);
        fromHistory = true;
    } else if (estimate) {
        LimitWindow w;
        w.id = "claude.local5h";
        w.labelKey = "window.5h";
        w.resetsAt = estimate->blockEndsAt;
        w.windowMinutes = 300;
        w.tokensUsed = estimate->tokens;
        windows.push_back(w);
    }
    if (newest && newest->sevenDay && age <= kSevenDayMaxAge) {
        LimitWindow w;
        w.id = "claude.seven_day";
        w.labelKey = "window.week";
        w.usedPercent = newest->sevenDay;
        w.resetsAt = UsageHistory::predictedReset("claude.seven_day");
        w.windowMinutes = 10080;
        w.readAt = newest->date;
        windows.push_back(w);
        fromHistory = true;
    }
    if (windows.empty())
        return std::nullopt;

    ProviderStatus status;
    status.providerID = "claude";
    status.accountID = "desktop";
    status.groups.push_back(LimitGroup{std::nullopt, std::move(windows)});
    status.planType = Prefs::string(Prefs::Keys::claudePlanCache);
    status.source = fromHistory ? StatusSource::localSnapshot : StatusSource::localEstimate;
    status.lastUpdated = fromHistory ? newest->date : now;
    status.state = ConnectionState::ok;
    return status;
}
