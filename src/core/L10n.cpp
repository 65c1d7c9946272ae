#include "core/L10n.h"

#include <cctype>
#include <string_view>
#include <unordered_map>

#include "core/Environment.h"
#include "core/L10nTable.h"
#include "core/NotificationCenter.h"
#include "core/Prefs.h"

namespace {
using Texts = std::unordered_map<std::string_view, const char*>;

// One lookup map per language, built once from its table and the platform's texts.
const Texts& texts(Language l) {
    static const auto* maps = [] {
        auto* m = new std::unordered_map<Language, Texts>();
        for (const L10nTable::LanguageTable* table : L10nTable::kLanguages) {
            Texts& map = (*m)[table->language];
            for (const auto& e : table->shared)
                map.emplace(e.key, e.text);
            for (const auto& e : L10nTable::platformTexts(*table))
                map.emplace(e.key, e.text);
        }
        return m;
    }();
    return maps->at(l);
}
} // namespace

std::string L10n::rawValue(Language l) { return L10nTable::of(l).rawValue; }

std::optional<Language> L10n::languageFromRaw(const std::string& raw) {
    for (const L10nTable::LanguageTable* table : L10nTable::kLanguages)
        if (raw == table->rawValue)
            return table->language;
    return std::nullopt;
}

std::string L10n::localeIdentifier(Language l) { return L10nTable::of(l).locale; }

std::string L10n::code(Language l) { return L10nTable::of(l).code; }

std::string L10n::nativeName(Language l) { return L10nTable::of(l).nativeName; }

const std::vector<Language>& L10n::languages() {
    static const std::vector<Language> list = [] {
        std::vector<Language> out;
        for (const L10nTable::LanguageTable* table : L10nTable::kLanguages)
            out.push_back(table->language);
        return out;
    }();
    return list;
}

Language L10n::detectSystemLanguage() {
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        auto v = Environment::nonEmpty(name);
        if (!v)
            continue;
        // LANGUAGE is a colon-separated preference list; its first entry decides.
        std::string first = v->substr(0, v->find(':'));
        if (first.size() < 2)
            return Language::en;
        const char prefix[] = {static_cast<char>(std::tolower(static_cast<unsigned char>(first[0]))),
                               static_cast<char>(std::tolower(static_cast<unsigned char>(first[1]))), 0};
        for (const L10nTable::LanguageTable* table : L10nTable::kLanguages)
            if (std::string_view(table->code) == prefix)
                return table->language;
        return Language::en;
    }
    return Language::en;
}

Language L10n::current() {
    if (auto stored = Prefs::string(Prefs::Keys::appLanguage))
        if (auto l = languageFromRaw(*stored))
            return *l;
    return detectSystemLanguage();
}

void L10n::setCurrent(Language l) {
    Prefs::setString(Prefs::Keys::appLanguage, rawValue(l));
    NotificationCenter::post(NotificationCenter::languageDidChange());
}

std::string L10n::locale() { return localeIdentifier(current()); }

bool L10n::hasKey(const std::string& key) { return texts(Language::en).count(key) != 0; }

std::string L10n::t(const std::string& key, Language l) {
    const Texts& map = texts(l);
    auto it = map.find(key);
    return it == map.end() ? key : it->second;
}

std::string L10n::t(const std::string& key) {
    if (!hasKey(key))
        return key;
    return t(key, current());
}
