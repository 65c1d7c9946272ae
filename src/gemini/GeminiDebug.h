#pragma once
#include <iosfwd>
#include <string>

#include "platform/Services.h"

namespace GeminiDebug {
// --debug-endpoints gemini: the sign-in the CLI's settings choose, where its login was found and
// when it expires, then both Code Assist answers under `base`, redacted (no token or project is printed).
void run(const std::string& base, const PlatformServices& services, std::ostream& out);
} // namespace GeminiDebug
