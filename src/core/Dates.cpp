#include "core/Dates.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <utility>

namespace {
constexpr double kReferenceOffset = 978307200.0; // 2001-01-01 minus 1970-01-01, in seconds
// Roughly +-292 years around 1970 fit a nanosecond system_clock; stay well inside.
constexpr double kMaxAbsSeconds = 9.0e9;

int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool digits(const std::string& s, size_t pos, size_t n, int& out) {
    if (pos + n > s.size())
        return false;
    int v = 0;
    for (size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        v = v * 10 + (s[i] - '0');
    }
    out = v;
    return true;
}
} // namespace

// Whole seconds and the fraction are converted apart: a nanosecond count of today's dates does
// not fit a double exactly, so converting it whole would turn 0.25 into 0.2499998.
namespace {
constexpr int64_t kPerSecond = Dates::TimePoint::period::den / Dates::TimePoint::period::num;

// Whole seconds since 1970 and the nanoseconds past them (0 <= rest < kPerSecond): an integer
// split of the tick count, since going through std::chrono::seconds would overflow at the ends of
// the clock's range.
std::pair<int64_t, int64_t> split(Dates::TimePoint t) {
    const int64_t ticks = t.time_since_epoch().count();
    int64_t whole = ticks / kPerSecond, rest = ticks % kPerSecond;
    if (rest < 0) {
        rest += kPerSecond;
        whole -= 1;
    }
    return {whole, rest};
}

double secondsSince(Dates::TimePoint t, int64_t offset) {
    const auto [whole, rest] = split(t);
    return static_cast<double>(whole - offset) + static_cast<double>(rest) / static_cast<double>(kPerSecond);
}

std::optional<Dates::TimePoint> fromSecondsSince(double seconds, int64_t offset) {
    if (!std::isfinite(seconds) || std::fabs(seconds + static_cast<double>(offset)) > kMaxAbsSeconds)
        return std::nullopt;
    const double whole = std::floor(seconds);
    auto nanos = static_cast<int64_t>(std::llround((seconds - whole) * 1e9));
    return Dates::TimePoint(std::chrono::seconds(static_cast<int64_t>(whole) + offset) +
                            std::chrono::nanoseconds(nanos));
}
} // namespace

double Dates::toUnixSeconds(TimePoint t) { return secondsSince(t, 0); }

std::optional<Dates::TimePoint> Dates::fromUnixSeconds(double seconds) { return fromSecondsSince(seconds, 0); }

double Dates::toReferenceSeconds(TimePoint t) {
    constexpr auto limit = static_cast<int64_t>(kMaxAbsSeconds);
    const int64_t whole = split(t).first;
    if (whole >= limit)
        return static_cast<double>(limit - int64_t(kReferenceOffset));
    if (whole < -limit)
        return static_cast<double>(-limit - int64_t(kReferenceOffset));
    return secondsSince(t, int64_t(kReferenceOffset));
}

double Dates::secondsBetween(TimePoint from, TimePoint to) {
    // Both whole parts lie within +-9.3e9, so their difference fits 64 bits.
    const auto [fromWhole, fromRest] = split(from);
    const auto [toWhole, toRest] = split(to);
    return static_cast<double>(toWhole - fromWhole) +
           static_cast<double>(toRest - fromRest) / static_cast<double>(kPerSecond);
}

Dates::TimePoint Dates::fromTimespec(const struct timespec& t) {
    using namespace std::chrono;
    if (t.tv_sec < -static_cast<int64_t>(kMaxAbsSeconds))
        return TimePoint::min();
    if (t.tv_sec > static_cast<int64_t>(kMaxAbsSeconds))
        return TimePoint::max();
    return TimePoint(duration_cast<TimePoint::duration>(seconds(t.tv_sec) + nanoseconds(t.tv_nsec)));
}

std::optional<Dates::TimePoint> Dates::fromReferenceSeconds(double seconds) {
    return fromSecondsSince(seconds, int64_t(kReferenceOffset));
}

std::string Dates::iso8601(TimePoint t) {
    auto secs = std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
    std::time_t tt = static_cast<std::time_t>(secs);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

std::optional<Dates::TimePoint> Dates::parseISO8601(const std::string& s, bool fractions) {
    int y, mo, d, h, mi, se;
    if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
        !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, h) || s[13] != ':' ||
        !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, se))
        return std::nullopt;
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60)
        return std::nullopt;
    static const int mdays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (d > mdays[mo - 1] || (mo == 2 && d == 29 && !leap))
        return std::nullopt;
    size_t pos = 19;
    double frac = 0;
    if (pos < s.size() && s[pos] == '.') {
        if (!fractions)
            return std::nullopt;
        ++pos;
        double scale = 0.1;
        size_t start = pos;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            frac += (s[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        if (pos == start)
            return std::nullopt;
    } else if (fractions) {
        return std::nullopt;
    }
    int offsetSeconds = 0;
    if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
        ++pos;
    } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        int oh, om;
        if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om) ||
            oh > 23 || om > 59)
            return std::nullopt;
        offsetSeconds = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != s.size())
        return std::nullopt;
    int64_t days = daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
    double unix = static_cast<double>(days) * 86400.0 + h * 3600 + mi * 60 + se - offsetSeconds + frac;
    return fromUnixSeconds(unix);
}

std::optional<Dates::TimePoint> Dates::parseISO8601Any(const std::string& text) {
    if (auto t = parseISO8601(text, true))
        return t;
    return parseISO8601(text, false);
}
