#include "core/RelativeTime.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <limits>
#include <string_view>

#include "core/Clock.h"
#include "core/Dates.h"
#include "core/Format.h"
#include "core/L10n.h"

namespace {
// "%.1f" without the process locale: a point, never a comma, whatever setlocale() chose.
std::string oneDecimal(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 1);
    return std::string(buf, r.ptr);
}

std::string scaled(int64_t n, double divisor, const char* en, const char* pt, Language lang) {
    std::string s = oneDecimal(static_cast<double>(n) / divisor);
    if (lang == Language::en)
        return s + en;
    for (char& c : s)
        if (c == '.')
            c = ',';
    return s + pt;
}

// Local calendar fields of an instant in the user's current time zone. tzset() first, because
// localtime_r alone does not notice a changed TZ.
std::tm localFields(RelativeTime::TimePoint t) {
    auto secs = std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
    std::time_t tt = static_cast<std::time_t>(secs);
    std::tm tm{};
    ::tzset();
    if (!::localtime_r(&tt, &tm))
        tm = std::tm{};
    return tm;
}

std::string padded(int64_t v, int width) {
    std::string s = std::to_string(v);
    while (static_cast<int>(s.size()) < width)
        s.insert(s.begin(), '0');
    return s;
}

// A Unicode date pattern of the letters h, H, m, a, M, d, y; other characters are copied.
std::string formatPattern(const std::tm& tm, std::string_view pattern) {
    std::string out;
    for (size_t i = 0; i < pattern.size();) {
        char c = pattern[i];
        size_t run = 1;
        while (i + run < pattern.size() && pattern[i + run] == c)
            ++run;
        int w = static_cast<int>(run);
        switch (c) {
        case 'h': {
            int h = tm.tm_hour % 12;
            out += padded(h == 0 ? 12 : h, w);
            break;
        }
        case 'H': out += padded(tm.tm_hour, w); break;
        case 'm': out += padded(tm.tm_min, w); break;
        case 'a': out += tm.tm_hour < 12 ? "AM" : "PM"; break;
        case 'M': out += padded(tm.tm_mon + 1, w); break;
        case 'd': out += padded(tm.tm_mday, w); break;
        case 'y': out += padded(static_cast<int64_t>(tm.tm_year) + 1900, w); break;
        default: out.append(run, c); break;
        }
        i += run;
    }
    return out;
}

std::string formatDate(RelativeTime::TimePoint t, Language lang, std::string_view en, std::string_view pt) {
    return formatPattern(localFields(t), lang == Language::en ? en : pt);
}

int64_t wholeMinutes(double seconds) {
    if (std::isnan(seconds))
        return 0;
    double m = std::trunc(seconds / 60.0);
    if (m >= 9.2e18)
        return std::numeric_limits<int64_t>::max();
    if (m <= -9.2e18)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(m);
}

std::string durationIn(double seconds, Language lang) {
    const bool en = lang == Language::en;
    const int64_t m = wholeMinutes(seconds);
    if (m < 60)
        return std::to_string(m) + (en ? "m" : " min");
    if (m < 1440) {
        const int64_t h = m / 60, r = m % 60;
        if (r == 0)
            return std::to_string(h) + (en ? "h" : " h");
        return std::to_string(h) + (en ? "h " : " h ") + std::to_string(r) + (en ? "m" : " min");
    }
    const int64_t d = m / 1440, g = (m / 60) % 24;
    if (g == 0)
        return std::to_string(d) + (en ? "d" : " d");
    return std::to_string(d) + (en ? "d " : " d ") + std::to_string(g) + (en ? "h" : " h");
}
} // namespace

std::string RelativeTime::formatTokens(int64_t n) {
    const Language lang = L10n::current();
    if (n > 999'999)
        return scaled(n, 1'000'000.0, "M", " mi", lang);
    if (n < 1'000)
        return std::to_string(n);
    return scaled(n, 1'000.0, "k", " mil", lang);
}

std::string RelativeTime::duration(double seconds) { return durationIn(seconds, L10n::current()); }

std::string RelativeTime::resetString(TimePoint until) {
    const Language lang = L10n::current();
    const TimePoint now = Clock::now();
    // In seconds as doubles: a difference of far-apart time points could overflow the clock's ticks.
    const double x = Dates::toUnixSeconds(until) - Dates::toUnixSeconds(now);
    if (!(x >= 60))
        return L10n::t("resets.now", lang);
    const std::tm a = localFields(now), b = localFields(until);
    const bool sameDay = a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday;
    const std::string when =
        sameDay ? formatDate(until, lang, "h:mm a", "HH:mm") : formatDate(until, lang, "M/d h:mm a", "dd/MM HH:mm");
    return Format::fill(L10n::t(sameDay ? "resets.lineTime" : "resets.lineDate", lang), {when, durationIn(x, lang)});
}

std::string RelativeTime::resetNotice(TimePoint at, double percentBefore) {
    const Language lang = L10n::current();
    return Format::fill(L10n::t("state.reset", lang),
                        {formatDate(at, lang, "h:mm a", "HH:mm"), Format::roundHalfAway(percentBefore)});
}

std::string RelativeTime::lastChecked(TimePoint t) {
    return formatDate(t, L10n::current(), "M/d/yyyy h:mm a", "dd/MM/yyyy HH:mm");
}

std::string RelativeTime::forecastNote(TimePoint limitAt, TimePoint resetsAt, TimePoint now) {
    // A reading taken a while ago may put the moment in the past: it is then "now".
    const double untilLimit = std::max(0.0, Dates::secondsBetween(now, limitAt));
    const double beforeReset = std::max(0.0, Dates::secondsBetween(limitAt, resetsAt));
    return Format::fill(L10n::t("forecast.note"), {duration(untilLimit), duration(beforeReset)});
}
