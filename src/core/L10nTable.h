// Every interface language, each a table of its own (core/l10n/), in the order the settings and
// welcome windows list them. A new language is one table there and one entry here; the checks
// below refuse to build a table that lacks a key English has, or has one more.
#pragma once
#include <cstddef>
#include <span>
#include <string_view>

#include "core/l10n/English.h"
#include "core/l10n/German.h"
#include "core/l10n/Portuguese.h"
#include "core/l10n/Spanish.h"

namespace L10nTable {
inline constexpr const LanguageTable* kLanguages[] = {&kPortuguese, &kEnglish, &kSpanish, &kGerman};

// The table of a language. A case of Language without its line here stops the build.
#pragma GCC diagnostic push
#pragma GCC diagnostic error "-Wswitch"
constexpr const LanguageTable& of(Language l) {
    switch (l) {
    case Language::en: return kEnglish;
    case Language::pt: return kPortuguese;
    case Language::es: return kSpanish;
    case Language::de: return kGerman;
    }
    return kEnglish; // not reached: every case returns
}
#pragma GCC diagnostic pop

// The tables list their keys in English's order, so each key is first looked for at its own place:
// a search of the whole table for each key takes more steps than compilers allow a constant.
constexpr bool sameKeys(std::span<const Text> a, std::span<const Text> b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const std::string_view key(a[i].key);
        if (key == b[i].key)
            continue;
        bool found = false;
        for (size_t j = 0; j < b.size() && !found; ++j)
            found = key == b[j].key;
        if (!found)
            return false;
    }
    return true;
}

constexpr bool everyLanguageListedOnceAndComplete() {
    for (const LanguageTable* t : kLanguages) {
        if (&of(t->language) != t)
            return false;
        if (!sameKeys(t->shared, kEnglish.shared) || !sameKeys(t->mac, kEnglish.mac) ||
            !sameKeys(t->linuxTexts, kEnglish.linuxTexts))
            return false;
    }
    return true;
}
static_assert(everyLanguageListedOnceAndComplete(),
              "every language is listed once and has exactly English's keys (L10nTest names the key)");

// The platform's texts of a table.
constexpr std::span<const Text> platformTexts(const LanguageTable& t) {
#if defined(__APPLE__)
    return t.mac;
#else
    return t.linuxTexts;
#endif
}
} // namespace L10nTable
