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
#include "core/L10nTable.h"

namespace {
// "%.1f" without the process locale: a point, never a comma, whatever setlocale() chose.
std::string oneDecimal(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 1);
    return std::string(buf, r.ptr);
}

std::string scaled(int64_t n, double divisor, const char* suffix, const L10nTable::Forms& forms) {
    std::string s = oneDecimal(static_cast<double>(n) / divisor);
    for (char& c : s)
        if (c == '.')
            c = forms.decimalSeparator;
    return s + suffix;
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

std::string formatDate(RelativeTime::TimePoint t, std::string_view pattern) {
    return formatPattern(localFields(t), pattern);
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

std::string durationIn(double seconds, const L10nTable::Forms& forms) {
    const int64_t m = wholeMinutes(seconds);
    if (m < 60)
        return std::to_string(m) + forms.minutes;
    if (m < 1440) {
        const int64_t h = m / 60, r = m % 60;
        if (r == 0)
            return std::to_string(h) + forms.hours;
        return std::to_string(h) + forms.hours + " " + std::to_string(r) + forms.minutes;
    }
    const int64_t d = m / 1440, g = (m / 60) % 24;
    if (g == 0)
        return std::to_string(d) + forms.days;
    return std::to_string(d) + forms.days + " " + std::to_string(g) + forms.hours;
}

const L10nTable::Forms& currentForms() { return L10nTable::of(L10n::current()).forms; }
} // namespace

std::string RelativeTime::formatTokens(int64_t n) {
    const L10nTable::Forms& forms = currentForms();
    if (n > 999'999)
        return scaled(n, 1'000'000.0, forms.millions, forms);
    if (n < 1'000)
        return std::to_string(n);
    return scaled(n, 1'000.0, forms.thousands, forms);
}

std::string RelativeTime::duration(double seconds) { return durationIn(seconds, currentForms()); }

std::string RelativeTime::resetString(TimePoint until) {
    const Language lang = L10n::current();
    const L10nTable::Forms& forms = L10nTable::of(lang).forms;
    const TimePoint now = Clock::now();
    // In seconds as doubles: a difference of far-apart time points could overflow the clock's ticks.
    const double x = Dates::toUnixSeconds(until) - Dates::toUnixSeconds(now);
    if (!(x >= 60))
        return L10n::t("resets.now", lang);
    const std::tm a = localFields(now), b = localFields(until);
    const bool sameDay = a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday;
    const std::string when = formatDate(until, sameDay ? forms.time : forms.dayAndTime);
    return Format::fill(L10n::t(sameDay ? "resets.lineTime" : "resets.lineDate", lang), {when, durationIn(x, forms)});
}

std::string RelativeTime::resetNotice(TimePoint at, double percentBefore) {
    const Language lang = L10n::current();
    return Format::fill(L10n::t("state.reset", lang),
                        {formatDate(at, L10nTable::of(lang).forms.time), Format::roundHalfAway(percentBefore)});
}

std::string RelativeTime::lastChecked(TimePoint t) { return formatDate(t, currentForms().dateAndTime); }

std::string RelativeTime::forecastNote(TimePoint limitAt, TimePoint resetsAt, TimePoint now) {
    // A reading taken a while ago may put the moment in the past: it is then "now".
    const double untilLimit = std::max(0.0, Dates::secondsBetween(now, limitAt));
    const double beforeReset = std::max(0.0, Dates::secondsBetween(limitAt, resetsAt));
    return Format::fill(L10n::t("forecast.note"), {duration(untilLimit), duration(beforeReset)});
}
