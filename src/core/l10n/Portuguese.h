// The interface texts in Brazilian Portuguese.
#pragma once
#include "core/l10n/Text.h"

namespace L10nTable {
inline constexpr Text kPortugueseShared[] = {
    {"menu.showPanel", "Mostrar o painel de uso"},
    {"menu.refresh", "Atualizar"},
    {"menu.settings", "Ajustes…"},
    {"menu.quit", "Sair do Gaugelet"},
    {"popover.lastChecked", "Última verificação: %@"},
    {"popover.refreshTooltip", "Atualizar agora"},
    {"popover.noTray", "Nenhuma bandeja foi encontrada nesta área de trabalho, então o Gaugelet mostra seus números "
                       "nesta janela. No GNOME, instale e ative a extensão AppIndicator para ter o ícone; gaugelet "
                       "--status alimenta uma barra de status."},
    {"window.5h", "5 horas"},
    {"window.week", "Semana"},
    {"window.weekOpus", "Semana (Opus)"},
    {"window.weekSonnet", "Semana (Sonnet)"},
    {"group.general", "Limites gerais"},
    {"resets.now", "reseta agora"},
    {"resets.lineTime", "reseta às %@ · em %@"},
    {"resets.lineDate", "reseta %@ · em %@"},
    {"resets.unknown", "aguardando o primeiro reset"},
    {"state.reset", "resetou às %@ · estava em %d%%"},
    {"notify.resetTitle", "%@ resetou"},
    {"notify.resetBody", "O limite de %@ voltou ao zero (estava em %d%%)."},
    {"state.notConnected.codex", "Não conectado — abra o app ChatGPT"},
    {"state.notConnected.claude", "Não conectado — abra o app Claude"},
    {"state.localReading", "local"},
    {"state.readAgo", "lido há %@"},
    {"state.expiredToken.codex", "Credencial expirada — abra o app ChatGPT para renovar"},
    {"claude.connectHint", "Conecte o Claude Code nos Ajustes para limites exatos"},
    {"state.estimateTip", "Estimado a partir das conversas locais do Claude Code."},
    {"state.estimate", "estimativa"},
    {"state.expiredToken.claude", "Sessão expirada — abra o Claude Code para renovar"},
    {"state.rateLimited", "Limite da API — tentando de novo em breve"},
    {"state.notConnected.gemini", "Não conectado — execute o gemini para entrar"},
    {"state.expiredToken.gemini", "Sessão expirada — execute o gemini para entrar de novo"},
    {"state.gemini.apiKey", "O Gemini CLI entra com uma chave de API, cujas cotas não podem ser lidas"},
    {"state.gemini.vertex", "O Gemini CLI entra pela Vertex AI, cujas cotas não podem ser lidas"},
    {"state.gemini.noProject", "Ainda sem projeto do Code Assist — execute o gemini uma vez para configurá-lo"},
    {"state.gemini.unreachable", "O serviço de cotas do Google não respondeu — tentando de novo mais tarde"},
    {"state.gemini.noQuotas", "Nenhuma cota informada para esta conta"},
    {"gemini.connect", "Conectar ao Gemini CLI"},
    {"settings.geminiCredential", "Usar o login do Gemini CLI"},
    {"settings.providers", "Mostrar"},
    {"tokens.last5h", "≈ %@ tokens nas últimas 5 h"},
    {"forecast.note", "Neste ritmo: limite em %@, %@ antes de resetar"},
    {"notify.forecastTitle", "%@ vai chegar ao limite"},
    {"notify.forecastBody", "Neste ritmo o limite de %@ acaba em %@, %@ antes de resetar."},
    {"claude.connect", "Conectar ao Claude"},
    {"welcome.title", "Bem-vindo ao Gaugelet"},
    {"welcome.subtitle", "Escolha seu idioma"},
    {"welcome.continue", "Continuar"},
    {"settings.title", "Ajustes do Gaugelet"},
    {"settings.autoUpdate", "Atualizar automaticamente"},
    {"settings.autoUpdateHint", "Verifica o Velmora diariamente e instala as novidades sozinho."},
    {"settings.language", "Idioma"},
    {"settings.showPercent", "Mostrar a porcentagem ao lado do ícone"},
    {"settings.about", "Gaugelet %@ · Licença MIT"},
    {"settings.refreshEvery", "Atualizar a cada"},
    {"settings.minutes", "%d min"},
    {"settings.claudeCredential", "Usar a credencial do Claude Code"},
    {"settings.notifyOnReset", "Notificar quando resetar"},
    {"settings.notifyHint", "Toca um som curto e avisa quando um limite esgotado volta ao zero."},
    {"settings.warnAhead", "Avisar quando um limite for acabar antes de resetar"},
    {"settings.warnAheadHint", "Avisa uma vez por limite e período quando o ritmo atual o esgotaria antes da hora."},
    {"status.noFigures", "O Gaugelet ainda não tem números"},
    {"status.unreadable", "O Gaugelet não consegue ler os ajustes"},
    {"status.stale", "%@ · atualizado há %@"},
    {"status.staleHint", "Última atualização há %@: o Gaugelet está aberto?"},
    {"a11y.used", "%@ usado"},
    {"a11y.plan", "plano %@"},
    {"a11y.trend", "Tendência de uso"},
    {"a11y.trendRising", "subiu de %@ para %@ neste período"},
    {"a11y.trendFalling", "caiu de %@ para %@ neste período"},
    {"a11y.trendSteady", "estável em %@ neste período"},
};

// The texts that name the system's own parts, in macOS's words.
inline constexpr Text kPortugueseMac[] = {
    {"state.localReadingTip", "Lido do app instalado neste Mac, não da API."},
    {"claude.keychainHint", "O macOS vai pedir acesso às Chaves para ler a credencial do Claude Code. Clique em "
                            "\"Sempre Permitir\" — isso acontece só uma vez."},
    {"gemini.keyringHint", "O macOS vai pedir acesso às Chaves para ler o login do Gemini CLI. Clique em \"Sempre "
                           "Permitir\" — isso acontece só uma vez."},
    {"settings.geminiCredentialHint",
     "Opcional: lê o login do Gemini CLI guardado nas Chaves. O macOS vai pedir acesso às Chaves uma vez."},
    {"welcome.hint", "Seu uso do ChatGPT e do Claude, direto na barra de menus."},
    {"settings.launchAtLogin", "Iniciar com o Mac"},
    {"settings.loginHint", "Mova o Gaugelet para a pasta Aplicativos para ativar isto."},
    {"settings.claudeCredentialHint", "Opcional: lê o login salvo do Claude Code para mostrar limites e horários "
                                      "exatos. O macOS vai pedir acesso às Chaves uma vez."},
};

// The same keys in Linux's words: the Secret Service keyring, the login session and its autostart
// folder, the desktop's tray.
inline constexpr Text kPortugueseLinux[] = {
    {"state.localReadingTip", "Lido do app instalado neste computador, não da API."},
    {"claude.keychainHint",
     "O Gaugelet vai ler a credencial do Claude Code do arquivo de credenciais ou do chaveiro do Secret Service. Se o "
     "chaveiro estiver bloqueado, a área de trabalho vai pedir a senha dele para desbloqueá-lo."},
    {"gemini.keyringHint", "O Gaugelet vai ler o login do Gemini CLI do chaveiro do Secret Service. Se o chaveiro "
                           "estiver bloqueado, a área de trabalho vai pedir a senha dele para desbloqueá-lo."},
    {"settings.geminiCredentialHint",
     "Opcional: lê o login do Gemini CLI guardado no chaveiro, quando não há um em ~/.gemini. Se o chaveiro estiver "
     "bloqueado, a área de trabalho vai pedir a senha dele."},
    {"welcome.hint", "Seu uso do ChatGPT e do Claude, direto na bandeja do sistema."},
    {"settings.launchAtLogin", "Iniciar ao entrar na sessão"},
    {"settings.loginHint", "Não foi possível incluir o Gaugelet nos programas que a sessão inicia. Verifique se a "
                           "pasta de início automático (~/.config/autostart) permite gravação."},
    {"settings.claudeCredentialHint",
     "Opcional: lê o login salvo do Claude Code para mostrar limites e horários exatos. Se o chaveiro estiver "
     "bloqueado, a área de trabalho vai pedir a senha dele."},
};

inline constexpr LanguageTable kPortuguese = {
    Language::pt,
    "pt",
    "pt-BR",
    "pt_BR",
    "Português (Brasil)",
    kPortugueseShared,
    kPortugueseMac,
    kPortugueseLinux,
    {"HH:mm", "dd/MM HH:mm", "dd/MM/yyyy HH:mm", ',', " mil", " mi", " min", " h", " d"}};
} // namespace L10nTable
