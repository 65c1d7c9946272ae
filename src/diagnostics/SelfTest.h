#pragma once
#include <optional>

#include "core/Models.h"
#include "platform/Services.h"

namespace SelfTest {
// Prints a status in the print form followed by a newline, "null" when absent, and nothing
// when it cannot be encoded.
void printStatus(const std::optional<ProviderStatus>& status);

// Asks the real providers for their statuses and prints them, Codex first. With includeClaude
// the Claude credential may be read for this run only; the consent setting is put back
// before anything is printed.
void runFetch(bool includeClaude, const PlatformServices& services);
} // namespace SelfTest
