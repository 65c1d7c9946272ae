// The interface texts in German.
#pragma once
#include "core/l10n/Text.h"

namespace L10nTable {
inline constexpr Text kGermanShared[] = {
    {"menu.showPanel", "Nutzungsübersicht anzeigen"},
    {"menu.refresh", "Aktualisieren"},
    {"menu.settings", "Einstellungen …"},
    {"menu.quit", "Gaugelet beenden"},
    {"popover.lastChecked", "Zuletzt geprüft: %@"},
    {"popover.refreshTooltip", "Jetzt aktualisieren"},
    {"popover.noTray", "Auf diesem Desktop wurde kein Infobereich gefunden, daher zeigt Gaugelet seine Werte in diesem "
                       "Fenster. Unter GNOME installieren und aktivieren Sie die Erweiterung AppIndicator, um das "
                       "Symbol zu erhalten; gaugelet --status speist eine Statusleiste."},
    {"window.5h", "5 Stunden"},
    {"window.week", "Woche"},
    {"window.weekOpus", "Woche (Opus)"},
    {"window.weekSonnet", "Woche (Sonnet)"},
    {"group.general", "Allgemeine Limits"},
    {"resets.now", "Reset jetzt"},
    {"resets.lineTime", "Reset um %@ · in %@"},
    {"resets.lineDate", "Reset am %@ · in %@"},
    {"resets.unknown", "wartet auf den ersten Reset"},
    {"state.reset", "Reset um %@ · stand bei %d%%"},
    {"notify.resetTitle", "%@: Limit zurückgesetzt"},
    {"notify.resetBody", "Das Limit für %@ steht wieder bei null (zuvor %d%%)."},
    {"state.notConnected.codex", "Nicht verbunden — öffnen Sie die ChatGPT-App"},
    {"state.notConnected.claude", "Nicht verbunden — öffnen Sie die Claude-App"},
    {"state.localReading", "lokal"},
    {"state.readAgo", "vor %@ gelesen"},
    {"state.expiredToken.codex", "Zugangsdaten abgelaufen — öffnen Sie die ChatGPT-App, um sie zu erneuern"},
    {"claude.connectHint", "Verbinden Sie Claude Code in den Einstellungen für genaue Limits"},
    {"state.estimateTip", "Geschätzt aus den lokalen Verläufen von Claude Code."},
    {"state.estimate", "Schätzung"},
    {"state.expiredToken.claude", "Sitzung abgelaufen — öffnen Sie Claude Code, um sie zu erneuern"},
    {"state.rateLimited", "API-Ratenlimit erreicht — neuer Versuch in Kürze"},
    {"state.notConnected.gemini", "Nicht verbunden — führen Sie gemini aus, um sich anzumelden"},
    {"state.expiredToken.gemini", "Sitzung abgelaufen — führen Sie gemini aus, um sich neu anzumelden"},
    {"state.gemini.apiKey", "Gemini CLI meldet sich mit einem API-Schlüssel an, dessen Kontingente nicht lesbar sind"},
    {"state.gemini.vertex", "Gemini CLI meldet sich über Vertex AI an, dessen Kontingente nicht lesbar sind"},
    {"state.gemini.noProject", "Noch kein Projekt für Code Assist — führen Sie gemini einmal aus, um es einzurichten"},
    {"state.gemini.unreachable", "Der Kontingentdienst von Google hat nicht geantwortet — neuer Versuch später"},
    {"state.gemini.noQuotas", "Für dieses Konto wurden keine Kontingente gemeldet"},
    {"gemini.connect", "Mit Gemini CLI verbinden"},
    {"settings.geminiCredential", "Anmeldung von Gemini CLI verwenden"},
    {"settings.providers", "Anzeigen"},
    {"tokens.last5h", "≈ %@ Tokens in den letzten 5 Std."},
    {"forecast.note", "Bei diesem Tempo: Limit in %@, %@ vor dem Reset"},
    {"notify.forecastTitle", "%@ erreicht bald sein Limit"},
    {"notify.forecastBody", "Bei diesem Tempo ist das Limit für %@ in %@ aufgebraucht, %@ vor dem Reset."},
    {"claude.connect", "Mit Claude verbinden"},
    {"welcome.title", "Willkommen bei Gaugelet"},
    {"welcome.subtitle", "Wählen Sie Ihre Sprache"},
    {"welcome.continue", "Weiter"},
    {"settings.title", "Gaugelet-Einstellungen"},
    {"settings.autoUpdate", "Automatisch aktualisieren"},
    {"settings.autoUpdateHint", "Fragt täglich bei Velmora nach und installiert neue Versionen selbstständig."},
    {"settings.language", "Sprache"},
    {"settings.showPercent", "Prozentwert neben dem Symbol anzeigen"},
    {"settings.about", "Gaugelet %@ · MIT-Lizenz"},
    {"settings.refreshEvery", "Aktualisieren alle"},
    {"settings.minutes", "%d Min."},
    {"settings.claudeCredential", "Zugangsdaten von Claude Code verwenden"},
    {"settings.notifyOnReset", "Benachrichtigen, wenn Limits zurückgesetzt werden"},
    {"settings.notifyHint",
     "Spielt einen kurzen Ton ab und benachrichtigt Sie, wenn ein aufgebrauchtes Limit neu beginnt."},
    {"settings.warnAhead", "Warnen, wenn ein Limit vor dem Reset aufgebraucht sein wird"},
    {"settings.warnAheadHint",
     "Benachrichtigt Sie einmal pro Limit und Zeitraum, wenn das aktuelle Tempo es vorzeitig aufbrauchen würde."},
    {"status.noFigures", "Gaugelet hat noch keine Werte"},
    {"status.unreadable", "Gaugelet kann seine Einstellungen nicht lesen"},
    {"status.stale", "%@ · vor %@ aktualisiert"},
    {"status.staleHint", "Zuletzt vor %@ aktualisiert: Läuft Gaugelet?"},
    {"a11y.used", "%@ verbraucht"},
    {"a11y.plan", "Tarif %@"},
    {"a11y.trend", "Nutzungsverlauf"},
    {"a11y.trendRising", "stieg in diesem Zeitraum von %@ auf %@"},
    {"a11y.trendFalling", "fiel in diesem Zeitraum von %@ auf %@"},
    {"a11y.trendSteady", "in diesem Zeitraum stabil bei %@"},
};

// The texts that name the system's own parts, in macOS's words.
inline constexpr Text kGermanMac[] = {
    {"state.localReadingTip", "Aus der auf diesem Mac installierten App gelesen, nicht über die API."},
    {"claude.keychainHint", "macOS fragt nach Zugriff auf den Schlüsselbund, um die Zugangsdaten von Claude Code zu "
                            "lesen. Klicken Sie auf „Immer erlauben“ — das geschieht nur einmal."},
    {"gemini.keyringHint", "macOS fragt nach Zugriff auf den Schlüsselbund, um die Anmeldung von Gemini CLI zu lesen. "
                           "Klicken Sie auf „Immer erlauben“ — das geschieht nur einmal."},
    {"settings.geminiCredentialHint", "Optional: liest die im Schlüsselbund gespeicherte Anmeldung von Gemini CLI. "
                                      "macOS fragt einmal nach Zugriff auf den Schlüsselbund."},
    {"welcome.hint", "Ihre Nutzung von ChatGPT und Claude, direkt in der Menüleiste."},
    {"settings.launchAtLogin", "Bei der Anmeldung starten"},
    {"settings.loginHint", "Bewegen Sie Gaugelet in den Ordner „Programme“, um dies zu aktivieren."},
    {"settings.claudeCredentialHint",
     "Optional: liest die gespeicherte Anmeldung von Claude Code, um genaue Limits und Reset-Zeiten zu zeigen. "
     "macOS fragt einmal nach Zugriff auf den Schlüsselbund."},
};

// The same keys in Linux's words: the Secret Service keyring, the login session and its autostart
// folder, the desktop's tray.
inline constexpr Text kGermanLinux[] = {
    {"state.localReadingTip", "Aus der auf diesem Computer installierten App gelesen, nicht über die API."},
    {"claude.keychainHint",
     "Gaugelet liest die Zugangsdaten von Claude Code aus ihrer Datei oder aus dem Schlüsselbund des Secret Service. "
     "Ist der Schlüsselbund gesperrt, fragt Ihr Desktop nach seinem Passwort, um ihn zu entsperren."},
    {"gemini.keyringHint", "Gaugelet liest die Anmeldung von Gemini CLI aus dem Schlüsselbund des Secret Service. Ist "
                           "der Schlüsselbund gesperrt, fragt Ihr Desktop nach seinem Passwort, um ihn zu entsperren."},
    {"settings.geminiCredentialHint",
     "Optional: liest die im Schlüsselbund gespeicherte Anmeldung von Gemini CLI, wenn in ~/.gemini keine liegt. Ist "
     "der Schlüsselbund gesperrt, fragt Ihr Desktop nach seinem Passwort."},
    {"welcome.hint", "Ihre Nutzung von ChatGPT und Claude, direkt im Infobereich."},
    {"settings.launchAtLogin", "Bei der Anmeldung starten"},
    {"settings.loginHint", "Gaugelet konnte nicht zu den Programmen hinzugefügt werden, die Ihre Sitzung startet. "
                           "Prüfen Sie, ob der Autostart-Ordner (~/.config/autostart) beschreibbar ist."},
    {"settings.claudeCredentialHint",
     "Optional: liest die gespeicherte Anmeldung von Claude Code, um genaue Limits und Reset-Zeiten zu zeigen. "
     "Ist der Schlüsselbund gesperrt, fragt Ihr Desktop nach seinem Passwort."},
};

inline constexpr LanguageTable kGerman = {
    Language::de,
    "de",
    "de",
    "de_DE",
    "Deutsch",
    kGermanShared,
    kGermanMac,
    kGermanLinux,
    {"HH:mm", "dd.MM. HH:mm", "dd.MM.yyyy HH:mm", ',', " Tsd.", " Mio.", " Min.", " Std.", " T"}};
} // namespace L10nTable
