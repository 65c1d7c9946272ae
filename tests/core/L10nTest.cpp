#include <gtest/gtest.h>

#include <set>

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
        {"claude.keychainHint",
         "macOS will ask for Keychain access to read the Claude Code credential. Click \"Always Allow\" \u2014 "
         "this happens only once.",
         "O macOS vai pedir acesso \u00e0s Chaves para ler a credencial do Claude Code. Clique em \"Sempre "
         "Permitir\" \u2014 isso acontece s\u00f3 uma vez."},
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

TEST(L10n, EveryEntryIsWellFormed) {
    std::set<std::string> keys;
    for (const auto& e : L10nTable::kEntries) {
        SCOPED_TRACE(e.key);
        EXPECT_TRUE(keys.insert(e.key).second) << "duplicate key";
        EXPECT_EQ(placeholders(e.en), placeholders(e.pt));
        EXPECT_NE(std::string(e.en), "");
        EXPECT_NE(std::string(e.pt), "");
    }
    EXPECT_EQ(keys.size(), 60u);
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
        {"", "", "", "es-ES", Language::en},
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
        EXPECT_EQ(L10n::locale(), c.expected == Language::pt ? "pt_BR" : "en_US");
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
        // Anything but the two raw values counts as absent.
        {"pt", "en_US.UTF-8", Language::en},
        {"pt", "pt_BR.UTF-8", Language::pt},
        {"pt-br", "en_US.UTF-8", Language::en},
        {"EN", "pt_BR.UTF-8", Language::pt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.stored) + " " + c.lang);
        TempHome home;
        setSystemLanguage(home, "", "", "", c.lang);
        ASSERT_TRUE(Prefs::setString(Prefs::Keys::appLanguage, c.stored));
        EXPECT_EQ(L10n::current(), c.expected);
        EXPECT_EQ(L10n::locale(), c.expected == Language::pt ? "pt_BR" : "en_US");
        EXPECT_EQ(L10n::t("menu.refresh"), c.expected == Language::pt ? "Atualizar" : "Refresh");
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
