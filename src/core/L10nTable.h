// The interface texts, English and Brazilian Portuguese. Most read the same on every desktop; the
// few that name the system's own parts (its keyring, its login, its folders, where the icon sits)
// have one entry per platform, and the platform's entries are chosen once, at the end.
#pragma once
#include <span>

namespace L10nTable {
struct Entry {
    const char* key;
    const char* en;
    const char* pt;
};

inline constexpr Entry kSharedEntries[] = {
    {"menu.showPanel", "Show Usage Panel", "Mostrar o painel de uso"},
    {"menu.refresh", "Refresh", "Atualizar"},
    {"menu.settings", "Settings…", "Ajustes…"},
    {"menu.quit", "Quit Gaugelet", "Sair do Gaugelet"},
    {"popover.lastChecked", "Last checked: %@", "Última verificação: %@"},
    {"popover.refreshTooltip", "Refresh now", "Atualizar agora"},
    {"popover.noTray",
     "No tray was found on this desktop, so Gaugelet shows its figures in this window. On GNOME, install and turn on "
     "the AppIndicator extension to get the icon; gaugelet --status feeds a status bar.",
     "Nenhuma bandeja foi encontrada nesta área de trabalho, então o Gaugelet mostra seus números nesta janela. No "
     "GNOME, instale e ative a extensão AppIndicator para ter o ícone; gaugelet --status alimenta uma barra de "
     "status."},
    {"window.5h", "5 hours", "5 horas"},
    {"window.week", "Week", "Semana"},
    {"window.weekOpus", "Week (Opus)", "Semana (Opus)"},
    {"window.weekSonnet", "Week (Sonnet)", "Semana (Sonnet)"},
    {"group.general", "General limits", "Limites gerais"},
    {"resets.now", "resets now", "reseta agora"},
    {"resets.lineTime", "resets at %@ · in %@", "reseta às %@ · em %@"},
    {"resets.lineDate", "resets %@ · in %@", "reseta %@ · em %@"},
    {"resets.unknown", "waiting for the first reset", "aguardando o primeiro reset"},
    {"state.reset", "reset at %@ · was at %d%%", "resetou às %@ · estava em %d%%"},
    {"notify.resetTitle", "%@ reset", "%@ resetou"},
    {"notify.resetBody", "The %@ limit is back to zero (was at %d%%).",
     "O limite de %@ voltou ao zero (estava em %d%%)."},
    {"state.notConnected.codex", "Not connected — open the ChatGPT app", "Não conectado — abra o app ChatGPT"},
    {"state.notConnected.claude", "Not connected — open the Claude app", "Não conectado — abra o app Claude"},
    {"state.localReading", "local", "local"},
    {"state.readAgo", "read %@ ago", "lido há %@"},
    {"state.expiredToken.codex", "Credential expired — open the ChatGPT app to renew",
     "Credencial expirada — abra o app ChatGPT para renovar"},
    {"claude.connectHint", "Connect Claude Code in Settings for exact limits",
     "Conecte o Claude Code nos Ajustes para limites exatos"},
    {"state.estimateTip", "Estimated from local Claude Code transcripts.",
     "Estimado a partir das conversas locais do Claude Code."},
    {"state.estimate", "estimate", "estimativa"},
    {"state.expiredToken.claude", "Session expired — open Claude Code to renew",
     "Sessão expirada — abra o Claude Code para renovar"},
    {"state.rateLimited", "API rate limited — retrying soon", "Limite da API — tentando de novo em breve"},
    {"state.notConnected.gemini", "Not connected — run gemini to sign in",
     "Não conectado — execute o gemini para entrar"},
    {"state.expiredToken.gemini", "Session expired — run gemini to sign in again",
     "Sessão expirada — execute o gemini para entrar de novo"},
    {"state.gemini.apiKey", "Gemini CLI signs in with an API key, whose quotas cannot be read",
     "O Gemini CLI entra com uma chave de API, cujas cotas não podem ser lidas"},
    {"state.gemini.vertex", "Gemini CLI signs in through Vertex AI, whose quotas cannot be read",
     "O Gemini CLI entra pela Vertex AI, cujas cotas não podem ser lidas"},
    {"state.gemini.noProject", "No Code Assist project yet — run gemini once to set it up",
     "Ainda sem projeto do Code Assist — execute o gemini uma vez para configurá-lo"},
    {"state.gemini.unreachable", "Google's quota service did not answer — trying again later",
     "O serviço de cotas do Google não respondeu — tentando de novo mais tarde"},
    {"state.gemini.noQuotas", "No quotas reported for this account", "Nenhuma cota informada para esta conta"},
    {"gemini.connect", "Connect to Gemini CLI", "Conectar ao Gemini CLI"},
    {"settings.geminiCredential", "Use the Gemini CLI login", "Usar o login do Gemini CLI"},
    {"settings.providers", "Show", "Mostrar"},
    {"tokens.last5h", "≈ %@ tokens in the last 5 h", "≈ %@ tokens nas últimas 5 h"},
    {"forecast.note", "At this pace: limit in %@, %@ before it resets",
     "Neste ritmo: limite em %@, %@ antes de resetar"},
    {"notify.forecastTitle", "%@ will hit its limit", "%@ vai chegar ao limite"},
    {"notify.forecastBody", "At this pace the %@ limit runs out in %@, %@ before it resets.",
     "Neste ritmo o limite de %@ acaba em %@, %@ antes de resetar."},
    {"claude.connect", "Connect to Claude", "Conectar ao Claude"},
    {"welcome.title", "Welcome to Gaugelet", "Bem-vindo ao Gaugelet"},
    {"welcome.subtitle", "Choose your language", "Escolha seu idioma"},
    {"welcome.continue", "Continue", "Continuar"},
    {"settings.title", "Gaugelet Settings", "Ajustes do Gaugelet"},
    {"settings.autoUpdate", "Update automatically", "Atualizar automaticamente"},
    {"settings.autoUpdateHint", "Checks Velmora daily and installs new versions on its own.",
     "Verifica o Velmora diariamente e instala as novidades sozinho."},
    {"settings.language", "Language", "Idioma"},
    {"settings.showPercent", "Show percentage beside the icon", "Mostrar a porcentagem ao lado do ícone"},
    {"settings.about", "Gaugelet %@ · MIT License", "Gaugelet %@ · Licença MIT"},
    {"settings.refreshEvery", "Refresh every", "Atualizar a cada"},
    {"settings.minutes", "%d min", "%d min"},
    {"settings.claudeCredential", "Use the Claude Code credential", "Usar a credencial do Claude Code"},
    {"settings.notifyOnReset", "Notify when limits reset", "Notificar quando resetar"},
    {"settings.notifyHint", "Plays a short sound and notifies you when a spent limit rolls over.",
     "Toca um som curto e avisa quando um limite esgotado volta ao zero."},
    {"settings.warnAhead", "Warn when a limit will run out before it resets",
     "Avisar quando um limite for acabar antes de resetar"},
    {"settings.warnAheadHint", "Notifies you once per limit and period when the current pace would use it up early.",
     "Avisa uma vez por limite e período quando o ritmo atual o esgotaria antes da hora."},
    {"status.noFigures", "Gaugelet has no figures yet", "O Gaugelet ainda não tem números"},
    {"status.unreadable", "Gaugelet cannot read its settings", "O Gaugelet não consegue ler os ajustes"},
    {"status.stale", "%@ · updated %@ ago", "%@ · atualizado há %@"},
    {"status.staleHint", "Last updated %@ ago: is Gaugelet running?",
     "Última atualização há %@: o Gaugelet está aberto?"},
    // What screen readers say for the painted parts of the panel.
    {"a11y.used", "%@ used", "%@ usado"},
    {"a11y.plan", "plan %@", "plano %@"},
    {"a11y.trend", "Usage trend", "Tendência de uso"},
    {"a11y.trendRising", "rose from %@ to %@ in this period", "subiu de %@ para %@ neste período"},
    {"a11y.trendFalling", "fell from %@ to %@ in this period", "caiu de %@ para %@ neste período"},
    {"a11y.trendSteady", "steady at %@ in this period", "estável em %@ neste período"},
};

// The texts that name the system's own parts, in macOS's words.
inline constexpr Entry kMacEntries[] = {
    {"state.localReadingTip", "Read from the app installed on this Mac, not from the API.",
     "Lido do app instalado neste Mac, não da API."},
    {"claude.keychainHint",
     "macOS will ask for Keychain access to read the Claude Code credential. Click \"Always Allow\" — this happens "
     "only once.",
     "O macOS vai pedir acesso às Chaves para ler a credencial do Claude Code. Clique em \"Sempre Permitir\" — isso "
     "acontece só uma vez."},
    {"gemini.keyringHint",
     "macOS will ask for Keychain access to read the Gemini CLI login. Click \"Always Allow\" — this happens only "
     "once.",
     "O macOS vai pedir acesso às Chaves para ler o login do Gemini CLI. Clique em \"Sempre Permitir\" — isso "
     "acontece só uma vez."},
    {"settings.geminiCredentialHint",
     "Optional: reads the Gemini CLI login kept in the Keychain. macOS will ask for Keychain access once.",
     "Opcional: lê o login do Gemini CLI guardado nas Chaves. O macOS vai pedir acesso às Chaves uma vez."},
    {"welcome.hint", "Your ChatGPT and Claude usage, right in the menu bar.",
     "Seu uso do ChatGPT e do Claude, direto na barra de menus."},
    {"settings.launchAtLogin", "Launch at login", "Iniciar com o Mac"},
    {"settings.loginHint", "Move Gaugelet to the Applications folder to enable this.",
     "Mova o Gaugelet para a pasta Aplicativos para ativar isto."},
    {"settings.claudeCredentialHint",
     "Optional: reads Claude Code's saved login to show exact limits and reset times. macOS will ask for Keychain "
     "access once.",
     "Opcional: lê o login salvo do Claude Code para mostrar limites e horários exatos. O macOS vai pedir acesso às "
     "Chaves uma vez."},
};

// The same keys in Linux's words: the Secret Service keyring, the login session and its autostart
// folder, the desktop's tray.
inline constexpr Entry kLinuxEntries[] = {
    {"state.localReadingTip", "Read from the app installed on this computer, not from the API.",
     "Lido do app instalado neste computador, não da API."},
    {"claude.keychainHint",
     "Gaugelet will read the Claude Code credential from its credentials file or the Secret Service keyring. If "
     "the keyring is locked, your desktop will ask for its password to unlock it.",
     "O Gaugelet vai ler a credencial do Claude Code do arquivo de credenciais ou do chaveiro do Secret Service. Se "
     "o chaveiro estiver bloqueado, a área de trabalho vai pedir a senha dele para desbloqueá-lo."},
    {"gemini.keyringHint",
     "Gaugelet will read the Gemini CLI login from the Secret Service keyring. If the keyring is locked, your "
     "desktop will ask for its password to unlock it.",
     "O Gaugelet vai ler o login do Gemini CLI do chaveiro do Secret Service. Se o chaveiro estiver bloqueado, a "
     "área de trabalho vai pedir a senha dele para desbloqueá-lo."},
    {"settings.geminiCredentialHint",
     "Optional: reads the Gemini CLI login kept in the keyring, when it keeps none in ~/.gemini. If the keyring is "
     "locked, your desktop will ask for its password.",
     "Opcional: lê o login do Gemini CLI guardado no chaveiro, quando não há um em ~/.gemini. Se o chaveiro estiver "
     "bloqueado, a área de trabalho vai pedir a senha dele."},
    {"welcome.hint", "Your ChatGPT and Claude usage, right in the system tray.",
     "Seu uso do ChatGPT e do Claude, direto na bandeja do sistema."},
    {"settings.launchAtLogin", "Launch at login", "Iniciar ao entrar na sessão"},
    {"settings.loginHint",
     "Could not add Gaugelet to the programs your session starts. Check that the autostart folder "
     "(~/.config/autostart) can be written.",
     "Não foi possível incluir o Gaugelet nos programas que a sessão inicia. Verifique se a pasta de início "
     "automático (~/.config/autostart) permite gravação."},
    {"settings.claudeCredentialHint",
     "Optional: reads Claude Code's saved login to show exact limits and reset times. If the keyring is locked, "
     "your desktop will ask for its password.",
     "Opcional: lê o login salvo do Claude Code para mostrar limites e horários exatos. Se o chaveiro estiver "
     "bloqueado, a área de trabalho vai pedir a senha dele."},
};

// The one place where the platform picks its entries.
#if defined(__APPLE__)
inline constexpr std::span<const Entry> kPlatformEntries{kMacEntries};
#else
inline constexpr std::span<const Entry> kPlatformEntries{kLinuxEntries};
#endif
} // namespace L10nTable
