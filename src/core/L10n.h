#pragma once
#include <optional>
#include <string>

enum class Language { en, pt };

namespace L10n {
std::string rawValue(Language l); // "en" / "pt-BR"
std::optional<Language> languageFromRaw(const std::string& raw);
std::string localeIdentifier(Language l); // "en_US" / "pt_BR"

// The stored "appLanguage" when it is exactly "en" or "pt-BR", else the system language.
Language current();
// Stores the language and posts languageDidChange, even when it is unchanged.
void setCurrent(Language l);
// "en_US" or "pt_BR", by the same rule as current().
std::string locale();

// First non-empty of LANGUAGE, LC_ALL, LC_MESSAGES, LANG; its first entry beginning with
// "pt" (any case) means Portuguese, anything else English.
Language detectSystemLanguage();

// The text of a key in the current language; an unknown key comes back unchanged.
std::string t(const std::string& key);
std::string t(const std::string& key, Language l);
bool hasKey(const std::string& key);
} // namespace L10n
