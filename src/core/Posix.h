#pragma once
#include <string_view>

namespace Posix {
// Writes all of `data` to `fd`, again after interrupted or partial writes; false on any other
// failure (errno says which).
bool writeAll(int fd, std::string_view data);
} // namespace Posix
