#include "diagnostics/SelfTest.h"

#include <cstdio>
#include <iostream>

#include "claude/ClaudeProvider.h"
#include "codex/CodexProvider.h"
#include "core/Prefs.h"

void SelfTest::printStatus(const std::optional<ProviderStatus>& status) {
    if (!status) {
        std::cout << "null\n" << std::flush;
        return;
    }
    if (auto text = ModelJSON::printForm(*status))
        std::cout << *text << "\n" << std::flush;
}

void SelfTest::runFetch(bool includeClaude, const PlatformServices& services) {
    CodexProvider codex(services.http);
    for (const auto& status : codex.fetchAll()) {
        std::cout << "== codex ==\n";
        printStatus(status);
    }
    if (!includeClaude)
        return;
    // Consent is granted for this run only and put back before anything is printed; a key
    // that was never stored is removed again rather than left stored.
    Prefs::registerDefaults();
    const bool wasStored = Prefs::contains(Prefs::Keys::claudeKeychainConsent);
    const bool consent = Prefs::boolean(Prefs::Keys::claudeKeychainConsent);
    Prefs::setBool(Prefs::Keys::claudeKeychainConsent, true);
    ClaudeProvider claude(services.http, services.keychain);
    const std::vector<ProviderStatus> statuses = claude.fetchAll();
    if (wasStored)
        Prefs::setBool(Prefs::Keys::claudeKeychainConsent, consent);
    else
        Prefs::remove(Prefs::Keys::claudeKeychainConsent);
    for (const auto& status : statuses) {
        std::cout << "== claude ==\n";
        printStatus(status);
    }
}
