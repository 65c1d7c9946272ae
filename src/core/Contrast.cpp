#include "core/Contrast.h"

#include <algorithm>
#include <cmath>

namespace Contrast {
namespace {
double linear(double channel) {
    const double c = std::clamp(channel, 0.0, 1.0);
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
} // namespace

double luminance(Rgb c) { return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b); }

double ratio(Rgb a, Rgb b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

Rgb over(Rgb top, double alpha, Rgb bottom) {
    const double a = std::clamp(alpha, 0.0, 1.0);
    auto mix = [a](double t, double u) { return t * a + u * (1 - a); };
    return {mix(top.r, bottom.r), mix(top.g, bottom.g), mix(top.b, bottom.b)};
}
} // namespace Contrast
