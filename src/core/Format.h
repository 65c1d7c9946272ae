#pragma once
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

// Fills the product's text templates: "%@" takes a text, "%d" an integer, "%%" prints "%".
// Outside text only ever arrives as an argument, never as the template.
namespace Format {
using Arg = std::variant<std::string, int64_t>;

// Placeholders take the arguments in order; a placeholder without an argument is left empty,
// an argument of the other kind is converted, and any other "%x" is copied as it stands.
std::string fill(const std::string& templ, const std::vector<Arg>& args);

// Rounds to the nearest integer, halves away from zero; non-finite values give 0 and
// values beyond 64 bits are clamped (callers pass percentages).
int64_t roundHalfAway(double value);

// `text` with "&", "<" and ">" as entities, for readers that take markup (notification bodies,
// status bars): outside text then shows as it is.
std::string escapeMarkup(const std::string& text);
} // namespace Format
