// The date, time and number forms each language table carries agree with the locale data Qt
// reads (CLDR): the core has no Qt and no ICU, so this is where the two are held together.
#include <gtest/gtest.h>

#include <QLocale>
#include <QRegularExpression>
#include <QString>

#include "core/L10nTable.h"

namespace {
// Qt's time format in the letters of our patterns: "AP", "ap" and (from Qt 6.8) "Ap" are the
// AM/PM marker "a", and CLDR's narrow and no-break spaces are plain spaces.
std::string asPattern(QString format) {
    format.replace(QRegularExpression(QStringLiteral("[aA][pP]")), QStringLiteral("a"));
    format.replace(QChar(0x202F), QChar(' ')).replace(QChar(0x00A0), QChar(' '));
    return format.toStdString();
}

TEST(LocaleForms, EachLanguageWritesTimesAndNumbersAsItsLocale) {
    for (const L10nTable::LanguageTable* table : L10nTable::kLanguages) {
        SCOPED_TRACE(table->locale);
        const QLocale locale(QString::fromLatin1(table->locale));
        ASSERT_EQ(locale.name().toStdString(), table->locale) << "Qt knows no such locale";
        EXPECT_EQ(asPattern(locale.timeFormat(QLocale::ShortFormat)), table->forms.time);
        EXPECT_EQ(locale.decimalPoint().toStdString(), std::string(1, table->forms.decimalSeparator));
        // Day before month where the locale writes it so.
        const QString date = locale.dateFormat(QLocale::ShortFormat);
        const std::string ours = table->forms.dateAndTime;
        EXPECT_EQ(date.indexOf(QChar('d')) < date.indexOf(QChar('M')), ours.find('d') < ours.find('M'));
    }
}
} // namespace
