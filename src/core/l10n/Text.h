// What one language's table holds: its texts by key and the forms of its dates and numbers.
#pragma once
#include <span>

#include "core/Language.h"

namespace L10nTable {
struct Text {
    const char* key;
    const char* text;
};

// Unicode date patterns of the letters h, H, m, a, M, d, y (see RelativeTime) and the pieces of
// short numbers and durations, as the locale's own data (CLDR) writes them.
struct Forms {
    const char* time;        // a reset time on the same day
    const char* dayAndTime;  // a reset time on another day
    const char* dateAndTime; // when the figures were last checked
    char decimalSeparator;
    const char* thousands; // after a count in thousands: "1.5k"
    const char* millions;  // after a count in millions: "2.5M"
    const char* minutes;   // after a number of minutes, hours, days: "2h 5m"
    const char* hours;
    const char* days;
};

struct LanguageTable {
    Language language;
    const char* code;       // the case name, for object names
    const char* rawValue;   // stored under "appLanguage"
    const char* locale;     // for date formatting
    const char* nativeName; // the language's name in itself, never translated
    std::span<const Text> shared;
    // The texts that name the system's own parts, per platform; the platform picks once (L10n.cpp).
    std::span<const Text> mac;
    std::span<const Text> linuxTexts;
    Forms forms;
};
} // namespace L10nTable
