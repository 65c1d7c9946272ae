#pragma once
#include <iosfwd>
#include <string>

#include "platform/Services.h"

// Shows what the usage endpoints answer for the credentials on this machine, with secrets and
// long strings replaced. Changes nothing: no preference, cache or history is touched.
namespace DebugEndpoints {
// A provider's identifier (see ProviderRegistry) or "all"; anything else does nothing and prints
// nothing.
void run(const std::string& which, const PlatformServices& services, std::ostream& out);
} // namespace DebugEndpoints
