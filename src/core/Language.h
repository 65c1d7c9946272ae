#pragma once

// The interface languages. Each case has its table in core/l10n/ and its line in L10nTable.h;
// the build stops otherwise.
enum class Language { en, pt, es, de };
