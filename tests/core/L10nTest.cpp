#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <span>

#include "core/L10n.h"
#include "core/L10nTable.h"
#include "core/NotificationCenter.h"
#include "core/Prefs.h"
#include "support/TempHome.h"

namespace {
// The placeholders of a template in order: "%@", "%d", "%%".
std::vector<std::string> placeholders(const std::string& s) {
    std::vector<std::string> out;
    for (size_t i = 0; i + 1 < s.size(); ++i)
        if (s[i] == '%') {
            out.push_back(s.substr(i, 2));
            ++i;
        }
    return out;
}

// The macOS words found in a text, space-separated; empty when there are none.
std::string macWords(const std::string& text) {
    static const std::vector<std::regex> words = [] {
        std::vector<std::regex> out;
        for (const char* w :
             {// English
              "\\bmacOS\\b", "\\bMac\\b", "\\bkeychain\\b", "\\bFinder\\b", "\\bApplications folder\\b", "\\bDock\\b",
              "\\bmenu bar\\b", "\\bControl-click", "\\bAlways Allow\\b",
              // Brazilian Portuguese
              "\\bChaves\\b", "\\bpasta Aplicativos\\b", "\\bbarra de menus\\b", "\\bSempre Permitir\\b",
              // Spanish
              "\\bLlavero\\b", "\\bcarpeta Aplicaciones\\b", "barra de men\u00fas", "\\bPermitir siempre\\b",
              // German (GNOME calls its keyring a Schl\u00fcsselbund too, so that word is no sign)
              "\\bOrdner \u201eProgramme\u201c", "Men\u00fcleiste", "\\bImmer erlauben\\b"})
            out.emplace_back(w, std::regex::ECMAScript | std::regex::icase);
        return out;
    }();
    std::string found;
    for (const auto& re : words) {
        std::smatch m;
        if (std::regex_search(text, m, re))
            found += (found.empty() ? "" : " ") + m.str();
    }
    return found;
}

const std::map<Language, std::string> kLocales = {
    {Language::en, "en_US"}, {Language::pt, "pt_BR"}, {Language::es, "es_ES"}, {Language::de, "de_DE"}};

void setSystemLanguage(TempHome& home, const char* language, const char* lcAll, const char* lcMessages,
                       const char* lang) {
    home.setEnv("LANGUAGE", language);
    home.setEnv("LC_ALL", lcAll);
    home.setEnv("LC_MESSAGES", lcMessages);
    home.setEnv("LANG", lang);
}
} // namespace

TEST(L10n, TableTexts) {
    TempHome home;
    struct Case {
        const char* key;
        const char* en;
        const char* pt;
    };
    const std::vector<Case> cases = {
        {"menu.quit", "Quit Gaugelet", "Sair do Gaugelet"},
        {"menu.settings", "Settings\u2026", "Ajustes\u2026"},
        {"settings.minutes", "%d min", "%d min"},
        {"resets.lineTime", "resets at %@ \u00b7 in %@", "reseta \u00e0s %@ \u00b7 em %@"},
        {"state.notConnected.codex", "Not connected \u2014 open the ChatGPT app",
         "N\u00e3o conectado \u2014 abra o app ChatGPT"},
        {"tokens.last5h", "\u2248 %@ tokens in the last 5 h", "\u2248 %@ tokens nas \u00faltimas 5 h"},
        // The texts that name the system's parts, in this system's words.
        {"claude.keychainHint",
         "Gaugelet will read the Claude Code credential from its credentials file or the Secret Service keyring. "
         "If the keyring is locked, your desktop will ask for its password to unlock it.",
         "O Gaugelet vai ler a credencial do Claude Code do arquivo de credenciais ou do chaveiro do Secret "
         "Service. Se o chaveiro estiver bloqueado, a \u00e1rea de trabalho vai pedir a senha dele para "
         "desbloque\u00e1-lo."},
        {"settings.claudeCredentialHint",
         "Optional: reads Claude Code's saved login to show exact limits and reset times. If the keyring is "
         "locked, your desktop will ask for its password.",
         "Opcional: l\u00ea o login salvo do Claude Code para mostrar limites e hor\u00e1rios exatos. Se o "
         "chaveiro estiver bloqueado, a \u00e1rea de trabalho vai pedir a senha dele."},
        {"settings.launchAtLogin", "Launch at login", "Iniciar ao entrar na sess\u00e3o"},
        {"settings.loginHint",
         "Could not add Gaugelet to the programs your session starts. Check that the autostart folder "
         "(~/.config/autostart) can be written.",
         "N\u00e3o foi poss\u00edvel incluir o Gaugelet nos programas que a sess\u00e3o inicia. Verifique se a "
         "pasta de in\u00edcio autom\u00e1tico (~/.config/autostart) permite grava\u00e7\u00e3o."},
        {"state.localReadingTip", "Read from the app installed on this computer, not from the API.",
         "Lido do app instalado neste computador, n\u00e3o da API."},
        {"welcome.hint", "Your ChatGPT and Claude usage, right in the system tray.",
         "Seu uso do ChatGPT e do Claude, direto na bandeja do sistema."},
        // Unknown keys come back unchanged in either language.
        {"window.3d", "window.3d", "window.3d"},
        {"2 h", "2 h", "2 h"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        L10n::setCurrent(Language::en);
        EXPECT_EQ(L10n::t(c.key), c.en);
        L10n::setCurrent(Language::pt);
        EXPECT_EQ(L10n::t(c.key), c.pt);
    }
}

// Every language has every key and the same placeholders as English, and no text left in English
// by mistake: a text may read as the English one only where it is a name or a unit that stays.
TEST(L10n, EveryLanguageHasEveryTextInItsOwnWords) {
    using L10nTable::Text;
    const std::map<std::string, std::set<std::string>> sameAsEnglish = {
        {"pt", {"settings.minutes", "state.localReading"}},
        {"es", {"settings.minutes", "state.localReading", "a11y.plan"}},
        {"de", {}},
    };
    auto byKey = [](std::span<const Text> texts) {
        std::map<std::string, std::string> out;
        for (const auto& e : texts)
            EXPECT_TRUE(out.emplace(e.key, e.text).second) << "duplicate key " << e.key;
        return out;
    };
    const auto& english = L10nTable::kEnglish;
    // The Codex and Claude texts, the twelve of the Gemini provider and the six screen readers
    // speak for the panel's painted parts.
    EXPECT_EQ(english.shared.size() + L10nTable::platformTexts(english).size(), 60u + 12u + 6u);
    std::set<std::string> codes;
    for (const L10nTable::LanguageTable* table : L10nTable::kLanguages) {
        SCOPED_TRACE(table->code);
        EXPECT_TRUE(codes.insert(table->code).second);
        EXPECT_EQ(&L10nTable::of(table->language), table);
        for (auto part : {&L10nTable::LanguageTable::shared, &L10nTable::LanguageTable::mac,
                          &L10nTable::LanguageTable::linuxTexts}) {
            const auto mine = byKey(table->*part), theirs = byKey(english.*part);
            for (const auto& [key, text] : theirs) {
                SCOPED_TRACE(key);
                auto it = mine.find(key);
                ASSERT_NE(it, mine.end()) << "missing";
                EXPECT_EQ(placeholders(it->second), placeholders(text));
                EXPECT_NE(it->second, "");
                if (table != &english && it->second == text) {
                    EXPECT_EQ(sameAsEnglish.at(table->code).count(key), 1u) << "left in English: " << text;
                }
            }
            EXPECT_EQ(mine.size(), theirs.size()) << "keys English does not have";
        }
        // Each platform gives the same keys, none of them also a shared one.
        const auto shared = byKey(table->shared);
        for (const auto& e : table->linuxTexts)
            EXPECT_EQ(shared.count(e.key), 0u) << e.key;
    }
    // The allowances name real keys that really read as in English.
    for (const auto& [code, keys] : sameAsEnglish)
        for (const auto& key : keys) {
            const auto l = std::find_if(std::begin(L10nTable::kLanguages), std::end(L10nTable::kLanguages),
                                        [&](auto* t) { return t->code == code; });
            ASSERT_NE(l, std::end(L10nTable::kLanguages));
            EXPECT_EQ(L10n::t(key, (*l)->language), L10n::t(key, Language::en)) << code << " " << key;
        }
}

// A Linux user never reads of macOS, the Mac, its Keychain, Finder, Dock, menu bar or Applications
// folder, in any language; the scan covers every text this build can show, so a new entry cannot
// bring them back.
TEST(L10n, LinuxTextsSpeakOfLinux) {
    std::map<std::string, std::string> macWordsByKey;
    for (const L10nTable::LanguageTable* table : L10nTable::kLanguages) {
        SCOPED_TRACE(table->code);
        for (const auto& e : table->shared)
            EXPECT_EQ(macWords(e.text), "") << e.key;
        for (const auto& e : table->linuxTexts)
            EXPECT_EQ(macWords(e.text), "") << e.key;
        for (const auto& e : table->mac)
            macWordsByKey[e.key] += macWords(e.text);
    }
    // The scan finds what it looks for: every macOS-only text names one of those things in some
    // language ("Launch at login" does only in Portuguese, "Iniciar com o Mac").
    for (const auto& [key, words] : macWordsByKey)
        EXPECT_NE(words, "") << key;
}

// A macOS build keeps its own words.
TEST(L10n, MacTextsAreKept) {
    const std::map<std::string, std::pair<std::string, std::string>> expected = {
        {"state.localReadingTip",
         {"Read from the app installed on this Mac, not from the API.",
          "Lido do app instalado neste Mac, n\u00e3o da API."}},
        {"claude.keychainHint",
         {"macOS will ask for Keychain access to read the Claude Code credential. Click \"Always Allow\" \u2014 "
          "this happens only once.",
          "O macOS vai pedir acesso \u00e0s Chaves para ler a credencial do Claude Code. Clique em \"Sempre "
          "Permitir\" \u2014 isso acontece s\u00f3 uma vez."}},
        {"gemini.keyringHint",
         {"macOS will ask for Keychain access to read the Gemini CLI login. Click \"Always Allow\" \u2014 this "
          "happens only once.",
          "O macOS vai pedir acesso \u00e0s Chaves para ler o login do Gemini CLI. Clique em \"Sempre Permitir\" "
          "\u2014 isso acontece s\u00f3 uma vez."}},
        {"welcome.hint",
         {"Your ChatGPT and Claude usage, right in the menu bar.",
          "Seu uso do ChatGPT e do Claude, direto na barra de menus."}},
        {"settings.geminiCredentialHint",
         {"Optional: reads the Gemini CLI login kept in the Keychain. macOS will ask for Keychain access once.",
          "Opcional: l\u00ea o login do Gemini CLI guardado nas Chaves. O macOS vai pedir acesso \u00e0s Chaves uma "
          "vez."}},
        {"settings.launchAtLogin", {"Launch at login", "Iniciar com o Mac"}},
        {"settings.loginHint",
         {"Move Gaugelet to the Applications folder to enable this.",
          "Mova o Gaugelet para a pasta Aplicativos para ativar isto."}},
        {"settings.claudeCredentialHint",
         {"Optional: reads Claude Code's saved login to show exact limits and reset times. macOS will ask for "
          "Keychain access once.",
          "Opcional: l\u00ea o login salvo do Claude Code para mostrar limites e hor\u00e1rios exatos. O macOS vai "
          "pedir acesso \u00e0s Chaves uma vez."}},
    };
    std::map<std::string, std::string> portuguese;
    for (const auto& e : L10nTable::kPortuguese.mac)
        portuguese[e.key] = e.text;
    std::map<std::string, std::pair<std::string, std::string>> actual;
    for (const auto& e : L10nTable::kEnglish.mac)
        actual[e.key] = {e.text, portuguese[e.key]};
    EXPECT_EQ(actual, expected);
}

TEST(L10n, SystemLanguage) {
    struct Case {
        const char* language;
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        Language expected;
    };
    const std::vector<Case> cases = {
        {"", "", "", "pt_BR.UTF-8", Language::pt},
        {"", "", "", "pt-PT", Language::pt},
        {"", "", "", "PT-br", Language::pt},
        {"", "", "", "es-ES", Language::es},
        {"", "", "", "es_MX.UTF-8", Language::es},
        {"de_AT:en", "", "", "en_US.UTF-8", Language::de},
        {"", "", "", "fr_FR.UTF-8", Language::en}, // a language without a table: English
        {"", "", "", "", Language::en},
        {"", "", "", "C.UTF-8", Language::en},
        {"en_US:pt_BR", "", "", "pt_BR.UTF-8", Language::en}, // LANGUAGE's first entry decides
        {"pt_BR:en", "", "", "en_US.UTF-8", Language::pt},
        {"", "pt_BR.UTF-8", "en_US.UTF-8", "en_US.UTF-8", Language::pt},
        {"", "en_US.UTF-8", "pt_BR.UTF-8", "pt_BR.UTF-8", Language::en},
        {"", "", "pt_BR.UTF-8", "en_US.UTF-8", Language::pt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.language) + "|" + c.lcAll + "|" + c.lcMessages + "|" + c.lang);
        TempHome home;
        setSystemLanguage(home, c.language, c.lcAll, c.lcMessages, c.lang);
        EXPECT_EQ(L10n::detectSystemLanguage(), c.expected);
        EXPECT_EQ(L10n::current(), c.expected); // nothing stored: the system decides
        EXPECT_EQ(L10n::locale(), kLocales.at(c.expected));
    }
}

TEST(L10n, StoredLanguage) {
    struct Case {
        const char* stored;
        const char* lang;
        Language expected;
    };
    const std::vector<Case> cases = {
        {"en", "pt_BR.UTF-8", Language::en},
        {"pt-BR", "en_US.UTF-8", Language::pt},
        // Anything but a raw value counts as absent.
        {"pt", "en_US.UTF-8", Language::en},
        {"pt", "pt_BR.UTF-8", Language::pt},
        {"pt-br", "en_US.UTF-8", Language::en},
        {"EN", "pt_BR.UTF-8", Language::pt},
        {"es", "en_US.UTF-8", Language::es},
        {"de", "pt_BR.UTF-8", Language::de},
        {"de-DE", "es_ES.UTF-8", Language::es},
    };
    const std::map<Language, std::string> refresh = {{Language::en, "Refresh"},
                                                     {Language::pt, "Atualizar"},
                                                     {Language::es, "Actualizar"},
                                                     {Language::de, "Aktualisieren"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.stored) + " " + c.lang);
        TempHome home;
        setSystemLanguage(home, "", "", "", c.lang);
        ASSERT_TRUE(Prefs::setString(Prefs::Keys::appLanguage, c.stored));
        EXPECT_EQ(L10n::current(), c.expected);
        EXPECT_EQ(L10n::locale(), kLocales.at(c.expected));
        EXPECT_EQ(L10n::t("menu.refresh"), refresh.at(c.expected));
    }
}

TEST(L10n, SettingTheLanguageAlwaysAnnouncesIt) {
    TempHome home;
    std::vector<Language> seen;
    auto token = NotificationCenter::addObserver(NotificationCenter::languageDidChange(),
                                                 [&] { seen.push_back(L10n::current()); });
    L10n::setCurrent(Language::pt);
    L10n::setCurrent(Language::pt); // unchanged, still announced
    L10n::setCurrent(Language::en);
    NotificationCenter::removeObserver(token);
    EXPECT_EQ(NotificationCenter::languageDidChange(), "com.velmora.gaugelet.languageDidChange");
    // Observers already see the new value.
    EXPECT_EQ(seen, (std::vector<Language>{Language::pt, Language::pt, Language::en}));
    EXPECT_EQ(Prefs::string(Prefs::Keys::appLanguage), "en");
}
