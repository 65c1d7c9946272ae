#include "diagnostics/SelfTest.h"

#include <cstdio>
#include <iostream>

#include "core/Prefs.h"
#include "providers/ProviderRegistry.h"

void SelfTest::printStatus(const std::optional<ProviderStatus>& status) {
    if (!status) {
        std::cout << "null\n" << std::flush;
        return;
    }
    if (auto text = ModelJSON::printForm(*status))
        std::cout << *text << "\n" << std::flush;
}

void SelfTest::runFetch(bool withConsent, const PlatformServices& services) {
    Prefs::registerDefaults();
    for (const auto& entry : ProviderRegistry::all()) {
        const bool needsConsent = !entry.consentKey.empty();
        if (needsConsent && entry.consentGatesFetch && !withConsent)
            continue;
        // Consent is granted for this run only and put back before anything is printed; a key
        // that was never stored is removed again rather than left stored.
        std::optional<nlohmann::json> stored;
        if (needsConsent && withConsent) {
            stored = Prefs::storedValue(entry.consentKey);
            Prefs::setBool(entry.consentKey, true);
        }
        const std::vector<ProviderStatus> statuses = entry.make(services)->fetchAll();
        if (needsConsent && withConsent)
            Prefs::restoreValue(entry.consentKey, stored);
        for (const auto& status : statuses) {
            std::cout << "== " << entry.id << " ==\n";
            printStatus(status);
        }
    }
}
