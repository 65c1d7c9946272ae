// The interface texts in Spanish.
#pragma once
#include "core/l10n/Text.h"

namespace L10nTable {
inline constexpr Text kSpanishShared[] = {
    {"menu.showPanel", "Mostrar el panel de uso"},
    {"menu.refresh", "Actualizar"},
    {"menu.settings", "Ajustes…"},
    {"menu.quit", "Salir de Gaugelet"},
    {"popover.lastChecked", "Última comprobación: %@"},
    {"popover.refreshTooltip", "Actualizar ahora"},
    {"popover.noTray", "No se encontró ninguna bandeja en este escritorio, así que Gaugelet muestra sus cifras en esta "
                       "ventana. En GNOME, instala y activa la extensión AppIndicator para tener el icono; gaugelet "
                       "--status alimenta una barra de estado."},
    {"window.5h", "5 horas"},
    {"window.week", "Semana"},
    {"window.weekOpus", "Semana (Opus)"},
    {"window.weekSonnet", "Semana (Sonnet)"},
    {"group.general", "Límites generales"},
    {"resets.now", "se restablece ahora"},
    {"resets.lineTime", "se restablece a las %@ · en %@"},
    {"resets.lineDate", "se restablece el %@ · en %@"},
    {"resets.unknown", "esperando el primer restablecimiento"},
    {"state.reset", "restablecido a las %@ · estaba en %d%%"},
    {"notify.resetTitle", "%@: límite restablecido"},
    {"notify.resetBody", "El límite de %@ ha vuelto a cero (estaba en %d%%)."},
    {"state.notConnected.codex", "No conectado — abre la app ChatGPT"},
    {"state.notConnected.claude", "No conectado — abre la app Claude"},
    {"state.localReading", "local"},
    {"state.readAgo", "leído hace %@"},
    {"state.expiredToken.codex", "Credencial caducada — abre la app ChatGPT para renovarla"},
    {"claude.connectHint", "Conecta Claude Code en Ajustes para ver los límites exactos"},
    {"state.estimateTip", "Estimado a partir de las conversaciones locales de Claude Code."},
    {"state.estimate", "estimación"},
    {"state.expiredToken.claude", "Sesión caducada — abre Claude Code para renovarla"},
    {"state.rateLimited", "Límite de la API alcanzado — se reintentará pronto"},
    {"state.notConnected.gemini", "No conectado — ejecuta gemini para iniciar sesión"},
    {"state.expiredToken.gemini", "Sesión caducada — ejecuta gemini para volver a iniciar sesión"},
    {"state.gemini.apiKey", "Gemini CLI inicia sesión con una clave de API, cuyas cuotas no se pueden leer"},
    {"state.gemini.vertex", "Gemini CLI inicia sesión a través de Vertex AI, cuyas cuotas no se pueden leer"},
    {"state.gemini.noProject", "Aún no hay proyecto de Code Assist — ejecuta gemini una vez para configurarlo"},
    {"state.gemini.unreachable", "El servicio de cuotas de Google no respondió — se reintentará más tarde"},
    {"state.gemini.noQuotas", "No se informaron cuotas para esta cuenta"},
    {"gemini.connect", "Conectar con Gemini CLI"},
    {"settings.geminiCredential", "Usar el inicio de sesión de Gemini CLI"},
    {"settings.providers", "Mostrar"},
    {"tokens.last5h", "≈ %@ tokens en las últimas 5 h"},
    {"forecast.note", "A este ritmo: límite en %@, %@ antes de restablecerse"},
    {"notify.forecastTitle", "%@ alcanzará su límite"},
    {"notify.forecastBody", "A este ritmo, el límite de %@ se agota en %@, %@ antes de restablecerse."},
    {"claude.connect", "Conectar con Claude"},
    {"welcome.title", "Bienvenido a Gaugelet"},
    {"welcome.subtitle", "Elige tu idioma"},
    {"welcome.continue", "Continuar"},
    {"settings.title", "Ajustes de Gaugelet"},
    {"settings.autoUpdate", "Actualizar automáticamente"},
    {"settings.autoUpdateHint", "Consulta Velmora a diario e instala las versiones nuevas por sí solo."},
    {"settings.language", "Idioma"},
    {"settings.showPercent", "Mostrar el porcentaje junto al icono"},
    {"settings.about", "Gaugelet %@ · Licencia MIT"},
    {"settings.refreshEvery", "Actualizar cada"},
    {"settings.minutes", "%d min"},
    {"settings.claudeCredential", "Usar la credencial de Claude Code"},
    {"settings.notifyOnReset", "Avisar cuando se restablezcan los límites"},
    {"settings.notifyHint", "Reproduce un sonido breve y te avisa cuando un límite agotado vuelve a empezar."},
    {"settings.warnAhead", "Avisar cuando un límite vaya a agotarse antes de restablecerse"},
    {"settings.warnAheadHint",
     "Te avisa una vez por límite y periodo cuando el ritmo actual lo agotaría antes de tiempo."},
    {"status.noFigures", "Gaugelet aún no tiene cifras"},
    {"status.unreadable", "Gaugelet no puede leer sus ajustes"},
    {"status.stale", "%@ · actualizado hace %@"},
    {"status.staleHint", "Última actualización hace %@: ¿está abierto Gaugelet?"},
    {"a11y.used", "%@ usado"},
    {"a11y.plan", "plan %@"},
    {"a11y.trend", "Tendencia de uso"},
    {"a11y.trendRising", "subió de %@ a %@ en este periodo"},
    {"a11y.trendFalling", "bajó de %@ a %@ en este periodo"},
    {"a11y.trendSteady", "estable en %@ en este periodo"},
};

// The texts that name the system's own parts, in macOS's words.
inline constexpr Text kSpanishMac[] = {
    {"state.localReadingTip", "Leído de la app instalada en este Mac, no de la API."},
    {"claude.keychainHint", "macOS pedirá acceso al Llavero para leer la credencial de Claude Code. Haz clic en "
                            "\"Permitir siempre\" — solo ocurre una vez."},
    {"gemini.keyringHint", "macOS pedirá acceso al Llavero para leer el inicio de sesión de Gemini CLI. Haz clic en "
                           "\"Permitir siempre\" — solo ocurre una vez."},
    {"settings.geminiCredentialHint",
     "Opcional: lee el inicio de sesión de Gemini CLI guardado en el Llavero. macOS pedirá acceso al Llavero una vez."},
    {"welcome.hint", "Tu uso de ChatGPT y Claude, directamente en la barra de menús."},
    {"settings.launchAtLogin", "Abrir al iniciar sesión"},
    {"settings.loginHint", "Mueve Gaugelet a la carpeta Aplicaciones para activar esto."},
    {"settings.claudeCredentialHint",
     "Opcional: lee el inicio de sesión guardado de Claude Code para mostrar los límites y las horas de "
     "restablecimiento exactos. macOS pedirá acceso al Llavero una vez."},
};

// The same keys in Linux's words: the Secret Service keyring, the login session and its autostart
// folder, the desktop's tray.
inline constexpr Text kSpanishLinux[] = {
    {"state.localReadingTip", "Leído de la app instalada en este equipo, no de la API."},
    {"claude.keychainHint",
     "Gaugelet leerá la credencial de Claude Code de su archivo de credenciales o del depósito de claves de Secret "
     "Service. Si el depósito está bloqueado, el escritorio pedirá su contraseña para desbloquearlo."},
    {"gemini.keyringHint", "Gaugelet leerá el inicio de sesión de Gemini CLI del depósito de claves de Secret Service. "
                           "Si el depósito está bloqueado, el escritorio pedirá su contraseña para desbloquearlo."},
    {"settings.geminiCredentialHint",
     "Opcional: lee el inicio de sesión de Gemini CLI guardado en el depósito de claves, cuando no hay ninguno en "
     "~/.gemini. Si el depósito está bloqueado, el escritorio pedirá su contraseña."},
    {"welcome.hint", "Tu uso de ChatGPT y Claude, directamente en la bandeja del sistema."},
    {"settings.launchAtLogin", "Abrir al iniciar sesión"},
    {"settings.loginHint", "No se pudo añadir Gaugelet a los programas que inicia tu sesión. Comprueba que se puede "
                           "escribir en la carpeta de inicio automático (~/.config/autostart)."},
    {"settings.claudeCredentialHint",
     "Opcional: lee el inicio de sesión guardado de Claude Code para mostrar los límites y las horas de "
     "restablecimiento exactos. Si el depósito de claves está bloqueado, el escritorio pedirá su contraseña."},
};

inline constexpr LanguageTable kSpanish = {
    Language::es, "es",          "es",
    "es_ES",      "Español",     kSpanishShared,
    kSpanishMac,  kSpanishLinux, {"H:mm", "d/M H:mm", "d/M/yyyy H:mm", ',', " mil", " M", " min", " h", " d"}};
} // namespace L10nTable
