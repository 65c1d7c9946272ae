#include "core/Forecast.h"

#include <algorithm>
#include <cmath>

namespace {
using Forecast::Reading;
using Forecast::TimePoint;

double secondsBetween(TimePoint from, TimePoint to) { return std::chrono::duration<double>(to - from).count(); }

std::optional<TimePoint> plusSeconds(TimePoint t, double seconds) {
    // Beyond a century the answer is "not before the reset" whatever the reset is.
    if (!std::isfinite(seconds) || std::abs(seconds) > 100.0 * 365 * 86400)
        return std::nullopt;
    return t + std::chrono::duration_cast<TimePoint::duration>(std::chrono::duration<double>(seconds));
}
} // namespace

std::optional<TimePoint> Forecast::periodStart(std::optional<TimePoint> resetsAt,
                                               std::optional<int64_t> windowMinutes) {
    if (resetsAt && windowMinutes && *windowMinutes > 0 && *windowMinutes < 100LL * 365 * 24 * 60)
        return *resetsAt - std::chrono::minutes(*windowMinutes);
    return std::nullopt;
}

std::vector<Reading> Forecast::currentPeriod(std::vector<Reading> readings, std::optional<TimePoint> resetsAt,
                                             std::optional<int64_t> windowMinutes, TimePoint now) {
    const std::optional<TimePoint> start = periodStart(resetsAt, windowMinutes);
    std::erase_if(readings, [&](const Reading& r) {
        if (!std::isfinite(r.percent) || r.at > now || (start && r.at < *start))
            return true;
        return resetsAt && r.resetsAt && std::abs(secondsBetween(*r.resetsAt, *resetsAt)) > kSamePeriodSeconds;
    });
    std::stable_sort(readings.begin(), readings.end(), [](const Reading& a, const Reading& b) { return a.at < b.at; });
    if (readings.empty())
        return readings;
    // Back from the newest reading while the source stays and no fall marks a reset.
    size_t first = readings.size() - 1;
    while (first > 0) {
        const Reading& prev = readings[first - 1];
        const Reading& cur = readings[first];
        if (prev.source != readings.back().source || cur.percent <= prev.percent - kResetDrop)
            break;
        --first;
    }
    readings.erase(readings.begin(), readings.begin() + std::ptrdiff_t(first));
    return readings;
}

Forecast::Outcome Forecast::project(const std::vector<Reading>& all, std::optional<TimePoint> resetsAt,
                                    std::optional<int64_t> windowMinutes, TimePoint now) {
    return projectPeriod(currentPeriod(all, resetsAt, windowMinutes, now), resetsAt, now);
}

Forecast::Outcome Forecast::projectPeriod(const std::vector<Reading>& period, std::optional<TimePoint> resetsAt,
                                          TimePoint now) {
    if (period.empty())
        return {};
    const Reading& last = period.back();
    if (last.percent >= 100) {
        // When it got there: the start of the run at 100 that ends with the newest reading.
        size_t i = period.size() - 1;
        while (i > 0 && period[i - 1].percent >= 100)
            --i;
        return {Kind::atLimit, period[i].at, 0};
    }
    if (!resetsAt || *resetsAt <= now || secondsBetween(last.at, now) > kRecentSeconds)
        return {};

    std::vector<double> rates;
    const Reading* oldest = nullptr;
    const Reading* prev = nullptr;
    size_t count = 0;
    for (const Reading& r : period) {
        if (secondsBetween(r.at, last.at) > kRecentSeconds)
            continue;
        ++count;
        if (!oldest)
            oldest = &r;
        // Readings in the same second say nothing about a rate.
        if (prev && secondsBetween(prev->at, r.at) >= 1)
            rates.push_back((r.percent - prev->percent) / secondsBetween(prev->at, r.at));
        if (!prev || secondsBetween(prev->at, r.at) >= 1)
            prev = &r;
    }
    if (count < kMinReadings || rates.size() + 1 < kMinReadings ||
        secondsBetween(oldest->at, last.at) < kMinSpanSeconds)
        return {};

    // The lower of the two middle values for an even count: with two intervals, the smaller
    // one, so a single jump never raises an alarm on its own.
    std::sort(rates.begin(), rates.end());
    const double perSecond = std::max(0.0, rates[(rates.size() - 1) / 2]);
    if (perSecond <= 0)
        return {Kind::safe, std::nullopt, 0};
    const auto reached = plusSeconds(last.at, (100 - last.percent) / perSecond);
    if (!reached || *reached >= *resetsAt)
        return {Kind::safe, std::nullopt, perSecond * 3600};
    return {Kind::runsOut, *reached, perSecond * 3600};
}
