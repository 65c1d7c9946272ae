#include "core/Format.h"

#include <cmath>
#include <limits>

std::string Format::fill(const std::string& templ, const std::vector<Arg>& args) {
    std::string out;
    out.reserve(templ.size() + 16);
    size_t next = 0;
    for (size_t i = 0; i < templ.size(); ++i) {
        char c = templ[i];
        if (c != '%' || i + 1 >= templ.size()) {
            out += c;
            continue;
        }
        char k = templ[i + 1];
        if (k == '%') {
            out += '%';
            ++i;
        } else if (k == '@' || k == 'd') {
            if (next < args.size()) {
                const Arg& a = args[next];
                if (auto s = std::get_if<std::string>(&a))
                    out += *s;
                else
                    out += std::to_string(std::get<int64_t>(a));
            }
            ++next;
            ++i;
        } else {
            out += c;
        }
    }
    return out;
}

int64_t Format::roundHalfAway(double value) {
    if (!std::isfinite(value))
        return 0;
    double r = std::round(value); // std::round rounds halves away from zero
    if (r >= 9.2e18)
        return std::numeric_limits<int64_t>::max();
    if (r <= -9.2e18)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(r);
}

std::string Format::escapeMarkup(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}
