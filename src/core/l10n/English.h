// The interface texts in English, the language every other table is checked against.
#pragma once
#include "core/l10n/Text.h"

namespace L10nTable {
inline constexpr Text kEnglishShared[] = {
    {"menu.showPanel", "Show Usage Panel"},
    {"menu.refresh", "Refresh"},
    {"menu.settings", "Settings…"},
    {"menu.quit", "Quit Gaugelet"},
    {"popover.lastChecked", "Last checked: %@"},
    {"popover.refreshTooltip", "Refresh now"},
    {"popover.noTray",
     "No tray was found on this desktop, so Gaugelet shows its figures in this window. On GNOME, install and turn on "
     "the AppIndicator extension to get the icon; gaugelet --status feeds a status bar."},
    {"window.5h", "5 hours"},
    {"window.week", "Week"},
    {"window.weekOpus", "Week (Opus)"},
    {"window.weekSonnet", "Week (Sonnet)"},
    {"group.general", "General limits"},
    {"resets.now", "resets now"},
    {"resets.lineTime", "resets at %@ · in %@"},
    {"resets.lineDate", "resets %@ · in %@"},
    {"resets.unknown", "waiting for the first reset"},
    {"state.reset", "reset at %@ · was at %d%%"},
    {"notify.resetTitle", "%@ reset"},
    {"notify.resetBody", "The %@ limit is back to zero (was at %d%%)."},
    {"state.notConnected.codex", "Not connected — open the ChatGPT app"},
    {"state.notConnected.claude", "Not connected — open the Claude app"},
    {"state.localReading", "local"},
    {"state.readAgo", "read %@ ago"},
    {"state.expiredToken.codex", "Credential expired — open the ChatGPT app to renew"},
    {"claude.connectHint", "Connect Claude Code in Settings for exact limits"},
    {"state.estimateTip", "Estimated from local Claude Code transcripts."},
    {"state.estimate", "estimate"},
    {"state.expiredToken.claude", "Session expired — open Claude Code to renew"},
    {"state.rateLimited", "API rate limited — retrying soon"},
    {"state.notConnected.gemini", "Not connected — run gemini to sign in"},
    {"state.expiredToken.gemini", "Session expired — run gemini to sign in again"},
    {"state.gemini.apiKey", "Gemini CLI signs in with an API key, whose quotas cannot be read"},
    {"state.gemini.vertex", "Gemini CLI signs in through Vertex AI, whose quotas cannot be read"},
    {"state.gemini.noProject", "No Code Assist project yet — run gemini once to set it up"},
    {"state.gemini.unreachable", "Google's quota service did not answer — trying again later"},
    {"state.gemini.noQuotas", "No quotas reported for this account"},
    {"gemini.connect", "Connect to Gemini CLI"},
    {"settings.geminiCredential", "Use the Gemini CLI login"},
    {"settings.providers", "Show"},
    {"tokens.last5h", "≈ %@ tokens in the last 5 h"},
    {"forecast.note", "At this pace: limit in %@, %@ before it resets"},
    {"notify.forecastTitle", "%@ will hit its limit"},
    {"notify.forecastBody", "At this pace the %@ limit runs out in %@, %@ before it resets."},
    {"claude.connect", "Connect to Claude"},
    {"welcome.title", "Welcome to Gaugelet"},
    {"welcome.subtitle", "Choose your language"},
    {"welcome.continue", "Continue"},
    {"settings.title", "Gaugelet Settings"},
    {"settings.autoUpdate", "Update automatically"},
    {"settings.autoUpdateHint", "Checks Velmora daily and installs new versions on its own."},
    {"settings.language", "Language"},
    {"settings.showPercent", "Show percentage beside the icon"},
    {"settings.about", "Gaugelet %@ · MIT License"},
    {"settings.refreshEvery", "Refresh every"},
    {"settings.minutes", "%d min"},
    {"settings.claudeCredential", "Use the Claude Code credential"},
    {"settings.notifyOnReset", "Notify when limits reset"},
    {"settings.notifyHint", "Plays a short sound and notifies you when a spent limit rolls over."},
    {"settings.warnAhead", "Warn when a limit will run out before it resets"},
    {"settings.warnAheadHint", "Notifies you once per limit and period when the current pace would use it up early."},
    {"status.noFigures", "Gaugelet has no figures yet"},
    {"status.unreadable", "Gaugelet cannot read its settings"},
    {"status.stale", "%@ · updated %@ ago"},
    {"status.staleHint", "Last updated %@ ago: is Gaugelet running?"},
    {"a11y.used", "%@ used"},
    {"a11y.plan", "plan %@"},
    {"a11y.trend", "Usage trend"},
    {"a11y.trendRising", "rose from %@ to %@ in this period"},
    {"a11y.trendFalling", "fell from %@ to %@ in this period"},
    {"a11y.trendSteady", "steady at %@ in this period"},
};

// The texts that name the system's own parts, in macOS's words.
inline constexpr Text kEnglishMac[] = {
    {"state.localReadingTip", "Read from the app installed on this Mac, not from the API."},
    {"claude.keychainHint", "macOS will ask for Keychain access to read the Claude Code credential. Click \"Always "
                            "Allow\" — this happens only once."},
    {"gemini.keyringHint", "macOS will ask for Keychain access to read the Gemini CLI login. Click \"Always Allow\" — "
                           "this happens only once."},
    {"settings.geminiCredentialHint",
     "Optional: reads the Gemini CLI login kept in the Keychain. macOS will ask for Keychain access once."},
    {"welcome.hint", "Your ChatGPT and Claude usage, right in the menu bar."},
    {"settings.launchAtLogin", "Launch at login"},
    {"settings.loginHint", "Move Gaugelet to the Applications folder to enable this."},
    {"settings.claudeCredentialHint", "Optional: reads Claude Code's saved login to show exact limits and reset times. "
                                      "macOS will ask for Keychain access once."},
};

// The same keys in Linux's words: the Secret Service keyring, the login session and its autostart
// folder, the desktop's tray.
inline constexpr Text kEnglishLinux[] = {
    {"state.localReadingTip", "Read from the app installed on this computer, not from the API."},
    {"claude.keychainHint",
     "Gaugelet will read the Claude Code credential from its credentials file or the Secret Service keyring. If the "
     "keyring is locked, your desktop will ask for its password to unlock it."},
    {"gemini.keyringHint", "Gaugelet will read the Gemini CLI login from the Secret Service keyring. If the keyring is "
                           "locked, your desktop will ask for its password to unlock it."},
    {"settings.geminiCredentialHint", "Optional: reads the Gemini CLI login kept in the keyring, when it keeps none in "
                                      "~/.gemini. If the keyring is locked, your desktop will ask for its password."},
    {"welcome.hint", "Your ChatGPT and Claude usage, right in the system tray."},
    {"settings.launchAtLogin", "Launch at login"},
    {"settings.loginHint", "Could not add Gaugelet to the programs your session starts. Check that the autostart "
                           "folder (~/.config/autostart) can be written."},
    {"settings.claudeCredentialHint", "Optional: reads Claude Code's saved login to show exact limits and reset times. "
                                      "If the keyring is locked, your desktop will ask for its password."},
};

inline constexpr LanguageTable kEnglish = {
    Language::en, "en",          "en",
    "en_US",      "English",     kEnglishShared,
    kEnglishMac,  kEnglishLinux, {"h:mm a", "M/d h:mm a", "M/d/yyyy h:mm a", '.', "k", "M", "m", "h", "d"}};
} // namespace L10nTable
