#pragma once
#include <iosfwd>
#include <string>

#include "platform/Services.h"

namespace CodexDebug {
// --debug-endpoints codex: the three usage endpoints under `base`, answered for the token in
// auth.json, redacted.
void run(const std::string& base, const PlatformServices& services, std::ostream& out);
} // namespace CodexDebug
