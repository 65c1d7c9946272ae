#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QAccessible>
#include <QLabel>
#include <QLayout>
#include <QPushButton>

#include "WidgetTestSupport.h"
#include "core/Clock.h"
#include "core/Dates.h"
#include "core/L10n.h"
#include "store/ReadingsLog.h"
#include "store/UsageHistory.h"
#include "support/TempHome.h"
#include "ui/app/Accessibility.h"
#include "ui/views/ProviderCardView.h"
#include "ui/views/SparklineView.h"
#include "ui/views/StatusIcons.h"

using namespace std::chrono_literals;

namespace {
// Saturday 10 January 2026, 12:00 UTC (the tests run with TZ=UTC and English).
const TimePoint kNow = std::chrono::sys_days{std::chrono::year{2026} / 1 / 10} + 12h;

class ProviderCardViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensureQtApp();
        Clock::setSource([this] { return now; });
    }
    void TearDown() override { Clock::setSource({}); }

    TempHome home;
    TimePoint now = kNow;
};

LimitWindow window(std::string id, std::optional<double> percent, std::optional<TimePoint> resetsAt = std::nullopt) {
    LimitWindow w;
    w.id = std::move(id);
    w.labelKey = "window.5h";
    w.usedPercent = percent;
    w.resetsAt = resetsAt;
    return w;
}

ProviderStatus status(ConnectionState state, std::vector<LimitGroup> groups = {},
                      std::optional<std::string> noteKey = std::nullopt) {
    ProviderStatus s;
    s.providerID = "claude";
    s.accountID = "a1";
    s.accountLabel = "a•••@example.com";
    s.planType = "max";
    s.source = StatusSource::localSnapshot;
    s.lastUpdated = kNow;
    s.state = state;
    s.noteKey = std::move(noteKey);
    s.groups = std::move(groups);
    return s;
}

const QString kReset2h5m = QStringLiteral("note:resets at 2:05 PM · in 2h 5m");

std::unique_ptr<ProviderCardView> makeCard(const std::string& provider = "claude") {
    auto card =
        std::make_unique<ProviderCardView>(provider, QStringLiteral("Claude"), ProviderGlyphs::drawnFor("claude"));
    card->resize(288, 100);
    return card;
}

// The glyph's opacity as drawn: the strongest alpha of its picture.
double glyphOpacity(ProviderCardView& card) {
    const QImage img =
        card.findChild<QLabel*>(QStringLiteral("glyphView"))->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
    int strongest = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            strongest = std::max(strongest, qAlpha(img.pixel(x, y)));
    EXPECT_NEAR(card.glyphOpacity(), strongest / 255.0, 0.01);
    return card.glyphOpacity();
}

bool shown(ProviderCardView& card, const char* name) {
    auto* l = card.findChild<QLabel*>(QString::fromLatin1(name));
    return l && !l->isHidden();
}
} // namespace

// What each connection state shows: the rows in order, the glyph's dimming and the chips.
TEST_F(ProviderCardViewTest, EachStateShowsItsRows) {
    const LimitGroup one{std::nullopt, {window("w.5h", 50, kNow + 2h + 5min)}};
    struct Case {
        const char* name;
        std::string provider;
        ProviderStatus status;
        QStringList rows;
        double opacity;
        bool chips;
    };
    const Case cases[] = {
        {"ok", "claude", status(ConnectionState::ok, {one}), {"window:5 hours|50%", "bar:50", kReset2h5m}, 1, true},
        {"ok with a note",
         "claude",
         status(ConnectionState::ok, {one}, "claude.connectHint"),
         {"note:Connect Claude Code in Settings for exact limits", "window:5 hours|50%", "bar:50", kReset2h5m},
         1,
         true},
        {"not connected",
         "claude",
         status(ConnectionState::notConnected, {one}),
         {"note:Not connected — open the Claude app"},
         0.4,
         false},
        {"not connected, codex",
         "codex",
         status(ConnectionState::notConnected),
         {"note:Not connected — open the ChatGPT app"},
         0.4,
         false},
        {"not connected with a note",
         "codex",
         status(ConnectionState::notConnected, {one}, "state.expiredToken.codex"),
         {"note:Credential expired — open the ChatGPT app to renew"},
         0.4,
         false},
        {"needs consent",
         "claude",
         status(ConnectionState::needsConsent, {one}, "state.rateLimited"),
         {"button:Connect to Claude",
          "note:Gaugelet will read the Claude Code credential from its credentials file or the Secret Service "
          "keyring. If the keyring is locked, your desktop will ask for its password to unlock it."},
         0.4,
         false},
        {"needs reconnect",
         "claude",
         status(ConnectionState::needsReconnect, {one}, "state.expiredToken.claude"),
         {"note:Session expired — open Claude Code to renew", "window:5 hours|50%", "bar:50", kReset2h5m},
         1,
         true},
        {"needs reconnect, no note",
         "claude",
         status(ConnectionState::needsReconnect, {one}),
         {"window:5 hours|50%", "bar:50", kReset2h5m},
         1,
         true},
        {"rate limited",
         "claude",
         status(ConnectionState::rateLimited, {one}, "state.rateLimited"),
         {"note:API rate limited — retrying soon", "window:5 hours|50%", "bar:50", kReset2h5m},
         1,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto card = makeCard(c.provider);
        card->updateWith(c.status);
        EXPECT_EQ(cardRows(*card), c.rows);
        EXPECT_DOUBLE_EQ(glyphOpacity(*card), c.opacity);
        EXPECT_EQ(shown(*card, "planChip"), c.chips);
        EXPECT_EQ(shown(*card, "sourceChip"), c.chips);
        EXPECT_TRUE(shown(*card, "accountLabel"));
    }
}

// The same card goes back to the header alone, and to full opacity, when the status goes away.
TEST_F(ProviderCardViewTest, NoStatusLeavesTheHeaderOnly) {
    auto card = makeCard();
    card->updateWith(status(ConnectionState::notConnected));
    card->updateWith(std::nullopt);
    EXPECT_TRUE(cardRows(*card).isEmpty());
    EXPECT_DOUBLE_EQ(glyphOpacity(*card), 1.0);
    EXPECT_FALSE(shown(*card, "planChip"));
    EXPECT_FALSE(shown(*card, "sourceChip"));
    EXPECT_FALSE(shown(*card, "accountLabel"));
    EXPECT_FALSE(card->lastStatus().has_value());
}

TEST_F(ProviderCardViewTest, ConnectButtonCallsOnConnectOnce) {
    auto card = makeCard();
    int calls = 0;
    card->onConnect = [&] { ++calls; };
    card->updateWith(status(ConnectionState::needsConsent));
    auto* button = card->findChild<QPushButton*>(QStringLiteral("connectButton"));
    ASSERT_NE(button, nullptr);
    button->click();
    EXPECT_EQ(calls, 1);
}

// Text from the rounded value, colour from the unrounded one; the bar is clamped to 0...100.
TEST_F(ProviderCardViewTest, PercentageTextColourAndBar) {
    struct Case {
        double percent;
        const char* text;
        double bar;
        StatusIcons::Level level;
    };
    const Case cases[] = {
        {89.6, "90%", 89.6, StatusIcons::Level::normal},  {90, "90%", 90, StatusIcons::Level::warning},
        {95.5, "96%", 95.5, StatusIcons::Level::warning}, {99.99, "100%", 99.99, StatusIcons::Level::warning},
        {100, "100%", 100, StatusIcons::Level::critical}, {112.2, "112%", 100, StatusIcons::Level::critical},
        {-3, "-3%", 0, StatusIcons::Level::normal},       {0, "0%", 0, StatusIcons::Level::normal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.percent);
        auto card = makeCard();
        card->updateWith(status(ConnectionState::ok, {{std::nullopt, {window("w", c.percent, kNow + 2h + 5min)}}}));
        EXPECT_EQ(cardRows(*card), (QStringList{QStringLiteral("window:5 hours|") + QString::fromLatin1(c.text),
                                                QStringLiteral("bar:") + QString::number(c.bar), kReset2h5m}));
        const QColor colour =
            card->findChild<QLabel*>(QStringLiteral("percentLabel"))->palette().color(QPalette::WindowText);
        const QColor expected = c.level == StatusIcons::Level::critical ? StatusIcons::criticalColor(card->palette())
                                : c.level == StatusIcons::Level::warning
                                    ? StatusIcons::warningColor(card->palette())
                                    : StatusIcons::textColor(card->palette(), 0.85);
        EXPECT_EQ(colour, expected);
    }
}

// Reset line, estimate line and reading age of one window.
TEST_F(ProviderCardViewTest, WindowNotes) {
    auto tokens = [](std::optional<TimePoint> resetsAt) {
        LimitWindow w = window("t", std::nullopt, resetsAt);
        w.tokensUsed = 1500;
        return w;
    };
    auto read = [](TimePoint at) {
        LimitWindow w = window("r", 40, kNow + 2h + 5min);
        w.readAt = at;
        return w;
    };
    struct Case {
        const char* name;
        LimitWindow w;
        QStringList rows;
    };
    const QString estimate = QStringLiteral("note:≈ 1.5k tokens in the last 5 h · estimate");
    const QString unknown = QStringLiteral("note:waiting for the first reset");
    const Case cases[] = {
        {"reset in the past", window("p", 40, kNow - 1s), {"window:5 hours|40%", "bar:40", unknown}},
        {"reset now", window("n", 40, kNow), {"window:5 hours|40%", "bar:40", unknown}},
        {"no reset time", window("n", 40), {"window:5 hours|40%", "bar:40", unknown}},
        {"tokens, reset ahead", tokens(kNow + 2h + 5min), {estimate, kReset2h5m}},
        {"tokens, reset passed", tokens(kNow - 10min), {estimate}},
        {"nothing but a reset ahead", window("x", std::nullopt, kNow + 2h + 5min), {kReset2h5m}},
        {"nothing at all", window("x", std::nullopt), {}},
        {"read 600 s ago", read(kNow - 600s), {"window:5 hours|40%", "bar:40", kReset2h5m}},
        {"read 601 s ago", read(kNow - 601s), {"window:5 hours|40%", "bar:40", kReset2h5m, "note:read 10m ago"}},
        // An age whose nanosecond count does not fit 64 bits.
        {"read in 1700",
         read(*Dates::parseISO8601("1700-01-01T00:00:00Z", false)),
         {"window:5 hours|40%", "bar:40", kReset2h5m, "note:read 119078d 12h ago"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto card = makeCard();
        card->updateWith(status(ConnectionState::ok, {{std::nullopt, {c.w}}}));
        EXPECT_EQ(cardRows(*card), c.rows);
    }
}

// A reset seen by the usage history within six hours is noted under its window.
TEST_F(ProviderCardViewTest, RecentResetNote) {
    ProviderStatus s = status(ConnectionState::ok, {{std::nullopt, {window("claude.a1.five_hour", 97)}}});
    now = kNow - 6h - 5min;
    UsageHistory::record({s});
    now = kNow - 6h; // the reset is observed here: 97 -> 4
    s.groups[0].windows[0].usedPercent = 4;
    ASSERT_EQ(UsageHistory::record({s}).size(), 1u);

    struct Case {
        TimePoint at;
        bool noted;
    };
    for (const Case& c : {Case{kNow - 1s, true}, Case{kNow, false}}) {
        now = c.at;
        auto card = makeCard();
        card->updateWith(s);
        const QStringList rows = cardRows(*card);
        EXPECT_EQ(rows.contains(QStringLiteral("note:reset at 6:00 AM · was at 97%")), c.noted)
            << rows.join('\n').toStdString();
    }
}

// Two or more groups get titles (the untitled one "General limits"), with a wider gap before
// every title but the first and a narrower one after it; a single group has no title.
TEST_F(ProviderCardViewTest, GroupTitlesAndSpacing) {
    auto card = makeCard();
    card->updateWith(
        status(ConnectionState::ok,
               {{std::nullopt, {window("a", 10, kNow + 2h + 5min)}},
                {"GPT-5.3-Codex-Spark", {window("b", 20, kNow + 2h + 5min), window("c", 30, kNow + 2h + 5min)}}}));
    EXPECT_EQ(cardRows(*card), (QStringList{"title:GENERAL LIMITS", "window:5 hours|10%", "bar:10", kReset2h5m,
                                            "title:GPT-5.3-CODEX-SPARK", "window:5 hours|20%", "bar:20", kReset2h5m,
                                            "window:5 hours|30%", "bar:30", kReset2h5m}));
    card->adjustSize();
    renderWidget(*card);
    QLayout* rows = card->findChild<QWidget*>(QStringLiteral("rowsStack"))->layout();
    std::vector<QWidget*> widgets;
    for (int i = 0; i < rows->count(); ++i)
        if (QWidget* w = rows->itemAt(i)->widget())
            widgets.push_back(w);
    ASSERT_EQ(widgets.size(), 11u);
    auto gap = [&](size_t i) { return widgets[i + 1]->geometry().top() - widgets[i]->geometry().bottom() - 1; };
    const int expected[] = {7, 5, 5, 14, 7, 5, 5, 9, 5, 5};
    for (size_t i = 0; i + 1 < widgets.size(); ++i)
        EXPECT_EQ(gap(i), expected[i]) << "after row " << i;

    card->updateWith(status(ConnectionState::ok, {{"Only", {window("a", 10)}}}));
    EXPECT_EQ(cardRows(*card), (QStringList{"window:5 hours|10%", "bar:10", "note:waiting for the first reset"}));
}

// Header: account in parentheses, the plan capitalised word by word, the source chip with its tip.
TEST_F(ProviderCardViewTest, HeaderChips) {
    struct Case {
        std::optional<std::string> plan;
        StatusSource source;
        std::optional<QString> planText, sourceText, sourceTip;
    };
    const Case cases[] = {
        {"pro", StatusSource::live, "Pro", std::nullopt, std::nullopt},
        {"team_plan", StatusSource::localEstimate, "Team Plan", "estimate",
         "Estimated from local Claude Code transcripts."},
        {"ENTERPRISE", StatusSource::localSnapshot, "Enterprise", "local",
         "Read from the app installed on this computer, not from the API."},
        {std::nullopt, StatusSource::live, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        auto card = makeCard();
        ProviderStatus s = status(ConnectionState::ok);
        s.planType = c.plan;
        s.source = c.source;
        card->updateWith(s);
        auto* plan = card->findChild<QLabel*>(QStringLiteral("planChip"));
        auto* source = card->findChild<QLabel*>(QStringLiteral("sourceChip"));
        EXPECT_EQ(!plan->isHidden(), c.planText.has_value());
        if (c.planText) {
            EXPECT_EQ(plan->text(), *c.planText);
        }
        EXPECT_EQ(!source->isHidden(), c.sourceText.has_value());
        if (c.sourceText) {
            EXPECT_EQ(source->text(), *c.sourceText);
            EXPECT_EQ(source->toolTip(), *c.sourceTip);
        }
        EXPECT_EQ(card->findChild<QLabel*>(QStringLiteral("accountLabel"))->text(),
                  QStringLiteral("(a•••@example.com)"));
    }
    auto card = makeCard();
    ProviderStatus s = status(ConnectionState::ok);
    s.accountLabel.reset();
    card->updateWith(s);
    EXPECT_FALSE(shown(*card, "accountLabel"));
}

// Quiet rows and normal percentages take the theme's text colour, light or dark, also when the
// theme changes after the card was filled.
TEST_F(ProviderCardViewTest, TonesFollowTheTheme) {
    auto card = makeCard();
    card->updateWith(status(ConnectionState::ok, {{std::nullopt, {window("a", 40)}}}));
    const std::pair<QColor, QColor> themes[] = {{QColor(0, 0, 0), QColor(236, 236, 236)},
                                                {QColor(240, 240, 240), QColor(30, 30, 32)}};
    for (const auto& [text, window] : themes) {
        QPalette pal = card->palette();
        pal.setColor(QPalette::Window, window);
        pal.setColor(QPalette::WindowText, text);
        card->setPalette(pal);
        auto* note = card->findChild<QLabel*>(QStringLiteral("quietRow"));
        EXPECT_EQ(note->palette().color(QPalette::WindowText),
                  StatusIcons::textColor(pal, StatusIcons::kTertiaryAlpha));
        EXPECT_EQ(card->findChild<QLabel*>(QStringLiteral("percentLabel"))->palette().color(QPalette::WindowText),
                  StatusIcons::textColor(pal, 0.85));
    }
}

// With readings kept, each window with a percentage gets a sparkline of its current period under
// its bar, and a forecast note after its reset line only when the pace reaches the limit first.
TEST_F(ProviderCardViewTest, SparklineAndForecastNote) {
    const TimePoint resets = kNow + 2h + 5min;
    // Readings every 5 minutes up to now, `step` points apart, ending at `last`.
    auto readings = [&](double last, double step, int count, TimePoint resetsAt) {
        std::vector<ReadingsLog::Entry> out;
        for (int i = 0; i < count; ++i)
            out.push_back({"w",
                           {kNow - std::chrono::minutes(5 * (count - 1 - i)), last - step * (count - 1 - i), resetsAt,
                            "localSnapshot"}});
        return out;
    };
    auto fiveHours = [&](double percent) {
        LimitWindow w = window("w", percent, resets);
        w.windowMinutes = 300;
        return w;
    };
    struct Case {
        const char* name;
        std::vector<ReadingsLog::Entry> entries;
        QStringList rows;
    };
    const QStringList head = {"window:5 hours|54%", "bar:54"};
    const Case cases[] = {
        // 2 points every 5 minutes: 100 in 1h 55m, 10 minutes before the reset.
        {"running out", readings(54, 2, 13, resets),
         head +
             QStringList{"sparkline:13", kReset2h5m, "forecast:At this pace: limit in 1h 55m, 10m before it resets"}},
        {"safe", readings(54, 1, 7, resets), head + QStringList{"sparkline:7", kReset2h5m}},
        {"one reading draws nothing", readings(54, 2.4, 1, resets), head + QStringList{kReset2h5m}},
        {"the previous period's readings are not drawn",
         [&] {
             auto old = readings(80, 2.4, 12, resets - 5h);
             for (auto& e : old)
                 e.reading.at -= 1h;
             auto now = readings(54, 0, 1, resets);
             old.insert(old.end(), now.begin(), now.end());
             return old;
         }(),
         head + QStringList{kReset2h5m}},
    };
    int withoutHeight = 0;
    {
        auto card = makeCard();
        card->updateWith(status(ConnectionState::ok, {{std::nullopt, {fiveHours(54)}}}));
        EXPECT_EQ(cardRows(*card), head + QStringList{kReset2h5m}) << "no readings kept";
        withoutHeight = card->sizeHint().height();
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReadingsLog log({}, kNow);
        log.insert(c.entries);
        auto card = makeCard();
        card->setReadings(&log);
        card->updateWith(status(ConnectionState::ok, {{std::nullopt, {fiveHours(54)}}}));
        EXPECT_EQ(cardRows(*card), c.rows);
        if (std::string(c.name) == "safe") {
            // The card grows by the sparkline and its gap, nothing more.
            EXPECT_GT(card->sizeHint().height(), withoutHeight);
            EXPECT_LE(card->sizeHint().height() - withoutHeight, SparklineView::kHeight + 5);
        }
    }
}

// The sparkline's ink is the theme's text colour, so it shows on light and dark cards alike, and
// turns to the theme's warning colour with the window's figure, as the forecast note is.
TEST_F(ProviderCardViewTest, SparklineAndNoteFollowTheTheme) {
    const std::vector<Forecast::Reading> rising = {{kNow - 20min, 10, std::nullopt, "live"},
                                                   {kNow - 10min, 40, std::nullopt, "live"},
                                                   {kNow, 70, std::nullopt, "live"}};
    // The colour of the most opaque pixel drawn.
    auto strongestInk = [](SparklineView& view) {
        QImage img(view.size(), QImage::Format_ARGB32);
        img.fill(Qt::transparent);
        view.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
        QColor best(0, 0, 0, 0);
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (qAlpha(img.pixel(x, y)) > best.alpha())
                    best = QColor::fromRgba(img.pixel(x, y));
        return best;
    };
    const std::pair<QColor, QColor> themes[] = {{QColor(0, 0, 0), QColor(236, 236, 236)},
                                                {QColor(240, 240, 240), QColor(30, 30, 32)}};
    for (const auto& [text, window] : themes) {
        SCOPED_TRACE(text.name().toStdString());
        SparklineView view;
        QPalette pal = view.palette();
        pal.setColor(QPalette::Window, window);
        pal.setColor(QPalette::WindowText, text);
        view.setPalette(pal);
        view.resize(200, SparklineView::kHeight);
        view.setSeries(rising, kNow - 1h, kNow + 1h, std::nullopt);
        const QColor ink = strongestInk(view);
        EXPECT_NEAR(ink.red(), text.red(), 8);
        EXPECT_NEAR(ink.blue(), text.blue(), 8);
        auto spent = rising;
        spent.back().percent = 95;
        view.setSeries(spent, kNow - 1h, kNow + 1h, std::nullopt);
        const QColor warned = strongestInk(view);
        const QColor warning = StatusIcons::warningColor(pal);
        EXPECT_NEAR(warned.red(), warning.red(), 8);
        EXPECT_NEAR(warned.green(), warning.green(), 8);
        EXPECT_NEAR(warned.blue(), warning.blue(), 8);
    }

    ReadingsLog log({}, kNow);
    std::vector<ReadingsLog::Entry> entries;
    for (int i = 0; i < 13; ++i)
        entries.push_back({"w", {kNow - std::chrono::minutes(5 * (12 - i)), 30.0 + 2 * i, kNow + 2h + 5min, "live"}});
    log.insert(entries);
    LimitWindow w = window("w", 54, kNow + 2h + 5min);
    w.windowMinutes = 300;
    auto card = makeCard();
    card->setReadings(&log);
    card->updateWith(status(ConnectionState::ok, {{std::nullopt, {w}}}));
    for (const auto& [text, window] : themes) {
        QPalette pal = card->palette();
        pal.setColor(QPalette::Window, window);
        pal.setColor(QPalette::WindowText, text);
        card->setPalette(pal);
        auto* note = card->findChild<QLabel*>(QStringLiteral("forecastNote"));
        ASSERT_NE(note, nullptr);
        EXPECT_EQ(note->palette().color(QPalette::WindowText), StatusIcons::warningColor(pal));
    }
}

// What a screen reader finds in a card, through Qt's accessibility interfaces (the AT-SPI bridge
// publishes these): the card as a group named by provider, account, plan and source; each bar as
// a progress bar named by its window (and group) with its value and a description of percent
// and reset; the sparkline as a chart described by its trend and forecast. In the interface's
// language.
TEST_F(ProviderCardViewTest, ScreenReadersFindNamesRolesAndValues) {
    // What the application's windows do before they make their first card.
    Accessibility::install();
    ReadingsLog log({}, kNow);
    std::vector<ReadingsLog::Entry> entries;
    for (int i = 0; i < 13; ++i)
        entries.push_back({"w", {kNow - std::chrono::minutes(5 * (12 - i)), 30.0 + 2 * i, kNow + 2h + 5min, "live"}});
    log.insert(entries);
    LimitWindow w = window("w", 54, kNow + 2h + 5min);
    w.windowMinutes = 300;
    LimitWindow week = window("k", 12, kNow + 2h + 5min);
    week.labelKey = "window.week";
    struct Case {
        Language language;
        QString card, bar, barDescription, week, trend, trendDescription;
    };
    const Case cases[] = {
        {Language::en, "Claude, a•••@example.com, plan Max, local", "General limits, 5 hours",
         "54% used, resets at 2:05 PM · in 2h 5m", "Spark, Week", "Usage trend",
         "rose from 30% to 54% in this period. At this pace: limit in 1h 55m, 10m before it resets"},
        {Language::pt, "Claude, a•••@example.com, plano Max, local", "Limites gerais, 5 horas",
         "54% usado, reseta às 14:05 · em 2 h 5 min", "Spark, Semana", "Tendência de uso",
         "subiu de 30% para 54% neste período. Neste ritmo: limite em 1 h 55 min, 10 min antes de resetar"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.language));
        L10n::setCurrent(c.language);
        auto card = makeCard();
        card->setReadings(&log);
        card->updateWith(status(ConnectionState::ok, {{std::nullopt, {w}}, {"Spark", {week}}}));

        QAccessibleInterface* group = QAccessible::queryAccessibleInterface(card.get());
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(group->role(), QAccessible::Grouping);
        EXPECT_EQ(group->text(QAccessible::Name).toStdString(), c.card.toStdString());

        std::vector<QAccessibleInterface*> bars, charts;
        for (QWidget* child : card->findChildren<QWidget*>()) {
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(child);
            if (a && a->role() == QAccessible::ProgressBar)
                bars.push_back(a);
            if (a && a->role() == QAccessible::Chart)
                charts.push_back(a);
        }
        ASSERT_EQ(bars.size(), 2u);
        EXPECT_EQ(bars[0]->text(QAccessible::Name).toStdString(), c.bar.toStdString());
        EXPECT_EQ(bars[0]->text(QAccessible::Description).toStdString(), c.barDescription.toStdString());
        EXPECT_EQ(bars[0]->text(QAccessible::Value), QStringLiteral("54%"));
        QAccessibleValueInterface* value = bars[0]->valueInterface();
        ASSERT_NE(value, nullptr);
        EXPECT_DOUBLE_EQ(value->currentValue().toDouble(), 54);
        EXPECT_DOUBLE_EQ(value->minimumValue().toDouble(), 0);
        EXPECT_DOUBLE_EQ(value->maximumValue().toDouble(), 100);
        // A bar in a titled group carries the group's title too.
        EXPECT_EQ(bars[1]->text(QAccessible::Name).toStdString(), c.week.toStdString());
        ASSERT_EQ(charts.size(), 1u);
        EXPECT_EQ(charts[0]->text(QAccessible::Name), c.trend);
        EXPECT_EQ(charts[0]->text(QAccessible::Description).toStdString(), c.trendDescription.toStdString());
    }
    L10n::setCurrent(Language::en);
}
