#pragma once
#include <optional>
#include <string>
#include <vector>

#include "core/Language.h"

namespace L10n {
std::string rawValue(Language l); // "en" / "pt-BR" / "es" / "de"
std::optional<Language> languageFromRaw(const std::string& raw);
std::string localeIdentifier(Language l); // "en_US" / "pt_BR" / "es_ES" / "de_DE"
// The case name ("en", "pt", ...) and the language's name in itself ("Português (Brasil)").
std::string code(Language l);
std::string nativeName(Language l);
// Every language, in the order the settings and welcome windows list them.
const std::vector<Language>& languages();

// The stored "appLanguage" when it is exactly a language's raw value, else the system language.
Language current();
// Stores the language and posts languageDidChange, even when it is unchanged.
void setCurrent(Language l);
// The locale identifier of current().
std::string locale();

// First non-empty of LANGUAGE, LC_ALL, LC_MESSAGES, LANG; its first entry beginning with a
// language's two letters (any case: "pt", "es", "de") means that language, anything else English.
Language detectSystemLanguage();

// The text of a key in the current language; an unknown key comes back unchanged.
std::string t(const std::string& key);
std::string t(const std::string& key, Language l);
bool hasKey(const std::string& key);
} // namespace L10n
