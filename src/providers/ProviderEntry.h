#pragma once
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/UsageProvider.h"
#include "platform/Services.h"

// What the rest of the program knows about one provider: every place that lists, names, draws,
// asks consent for, debugs or builds providers reads it here. A provider joins by adding its
// entry to ProviderRegistry.cpp; its own folder holds everything else (and its texts go to the
// language table).
struct ProviderEntry {
    // The drawn stand-in for a missing application icon, in a 24-unit square with y up: a letter
    // drawn centred, or strokes (open polylines), inside the common roundel.
    struct DrawnGlyph {
        std::string letter;
        std::vector<std::vector<std::pair<double, double>>> strokes;
    };

    std::string id;          // the providerID of its statuses, its --debug-endpoints name
    std::string shortName;   // in the tooltip, the menu and the status line
    std::string displayName; // at the head of its card
    // Launcher entries (their untranslated Name) whose icon stands for the provider, in order.
    std::vector<std::string> launcherNames;
    DrawnGlyph drawnGlyph;

    // The preference that allows reading a credential whose read may prompt (a keychain item);
    // empty when the provider needs no consent. consentGatesFetch: nothing at all is fetched
    // without it, so the fetch self-test leaves the provider out unless asked for consent.
    std::string consentKey;
    bool consentGatesFetch = false;
    // The texts of a card that waits for consent (its button and the hint under it) and of the
    // consent switch in the settings (its label and hint).
    std::string connectKey;
    std::string consentHintKey;
    std::string consentSettingKey;
    std::string consentSettingHintKey;
    // Forgets answers the provider reuses for a while, when consent changes; empty when none.
    std::function<void()> forgetRecentAnswers;

    // The service base, replaceable for tests through `baseEnv` (see Endpoints::resolve).
    std::string baseEnv;
    std::string builtInBase;

    std::function<std::shared_ptr<UsageProvider>(const PlatformServices&)> make;
    // What --debug-endpoints <id> prints: the endpoints' answers for this machine's credentials,
    // secrets redacted.
    std::function<void(const PlatformServices&, std::ostream&)> debugDump;

    // The base in effect: the replacement when acceptable, else the built-in one.
    std::string base() const;
};
