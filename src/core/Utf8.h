#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// UTF-8 helpers for text read from outside.
namespace Utf8 {
// The bytes as valid UTF-8: every ill-formed sequence becomes U+FFFD (one per maximal
// ill-formed subpart), so a tail that starts inside a character still decodes.
std::string lossy(std::string_view bytes);

// Splits text into user-perceived characters, approximately: a base code point together with
// the combining marks, variation selectors, emoji modifiers and tags after it, code points
// joined by U+200D, and regional-indicator pairs. An ill-formed byte stands alone.
std::vector<std::string_view> characters(std::string_view text);
} // namespace Utf8
