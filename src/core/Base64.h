#pragma once
#include <optional>
#include <string>
#include <string_view>

// Standard base64 with padding.
namespace Base64 {
std::string encode(std::string_view bytes);
// Strict: the length is a multiple of four and "=" only ends the text; anything else gives nothing.
std::optional<std::string> decode(std::string_view text);
} // namespace Base64
