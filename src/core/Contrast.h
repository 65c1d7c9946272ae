#pragma once

// Contrast between colours as WCAG 2 measures it: relative luminance of sRGB colours and the
// ratio (L1 + 0.05) / (L2 + 0.05), from 1 (the same) to 21 (black on white).
namespace Contrast {
// Components from 0 to 1, opaque.
struct Rgb {
    double r = 0, g = 0, b = 0;
};

// The least ratios for text, and for graphics and large text.
inline constexpr double kText = 4.5;
inline constexpr double kGraphic = 3.0;

double luminance(Rgb c);
// The same whichever colour comes first.
double ratio(Rgb a, Rgb b);
// `top` at opacity `alpha` (0 to 1) painted over the opaque `bottom`.
Rgb over(Rgb top, double alpha, Rgb bottom);
} // namespace Contrast
