#pragma once
#include <optional>

#include "core/Models.h"
#include "platform/Services.h"

namespace SelfTest {
// Prints a status in the print form followed by a newline, "null" when absent, and nothing
// when it cannot be encoded.
void printStatus(const std::optional<ProviderStatus>& status);

// Asks the real providers for their statuses and prints them, in registry order, each under a
// "== <id> ==" line. A provider that fetches nothing without consent runs only withConsent; with
// it, consent is granted for this run only and every consent setting is put back before anything
// is printed.
void runFetch(bool withConsent, const PlatformServices& services);
} // namespace SelfTest
