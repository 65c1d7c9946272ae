#include "core/L10n.h"

#include <cctype>
#include <cstdlib>
#include <string_view>
#include <unordered_map>

#include "core/Environment.h"
#include "core/L10nTable.h"
#include "core/NotificationCenter.h"
#include "core/Prefs.h"

namespace {
const std::unordered_map<std::string_view, const L10nTable::Entry*>& table() {
    static const auto* map = [] {
        auto* m = new std::unordered_map<std::string_view, const L10nTable::Entry*>();
        for (const auto& e : L10nTable::kSharedEntries)
            m->emplace(e.key, &e);
        for (const auto& e : L10nTable::kPlatformEntries)
            m->emplace(e.key, &e);
        return m;
    }();
    return *map;
}
} // namespace

std::string L10n::rawValue(Language l) { return l == Language::pt ? "pt-BR" : "en"; }

std::optional<Language> L10n::languageFromRaw(const std::string& raw) {
    if (raw == "en")
        return Language::en;
    if (raw == "pt-BR")
        return Language::pt;
    return std::nullopt;
}

std::string L10n::localeIdentifier(Language l) { return l == Language::pt ? "pt_BR" : "en_US"; }

Language L10n::detectSystemLanguage() {
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        auto v = Environment::nonEmpty(name);
        if (!v)
            continue;
        // LANGUAGE is a colon-separated preference list; its first entry decides.
        std::string first = *v;
        first = first.substr(0, first.find(':'));
        if (first.size() >= 2 && std::tolower(static_cast<unsigned char>(first[0])) == 'p' &&
            std::tolower(static_cast<unsigned char>(first[1])) == 't')
            return Language::pt;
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

bool L10n::hasKey(const std::string& key) { return table().count(key) != 0; }

std::string L10n::t(const std::string& key, Language l) {
    auto it = table().find(key);
    if (it == table().end())
        return key;
    return l == Language::pt ? it->second->pt : it->second->en;
}

std::string L10n::t(const std::string& key) {
    if (!hasKey(key))
        return key;
    return t(key, current());
}
