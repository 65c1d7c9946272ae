#pragma once
#include <iosfwd>
#include <string>

#include "platform/Services.h"

namespace ClaudeDebug {
// --debug-endpoints claude: the keychain item and its credential's expiry and plan, then the usage
// and profile endpoints under `base` with each user agent, redacted.
void run(const std::string& base, const PlatformServices& services, std::ostream& out);
} // namespace ClaudeDebug
