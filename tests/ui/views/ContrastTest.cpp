#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QLabel>
#include <QLayout>
#include <QPainter>

#include "WidgetTestSupport.h"
#include "core/Clock.h"
#include "core/Contrast.h"
#include "store/ReadingsLog.h"
#include "support/TempHome.h"
#include "ui/app/SelfTestRender.h"
#include "ui/views/ProviderCardView.h"
#include "ui/views/RefreshButton.h"
#include "ui/views/SparklineView.h"
#include "ui/views/StatusIcons.h"
#include "ui/views/UsageBarView.h"

using namespace std::chrono_literals;

namespace {
const TimePoint kNow = std::chrono::sys_days{std::chrono::year{2026} / 1 / 10} + 12h;

Contrast::Rgb rgb(const QColor& c) { return {c.redF(), c.greenF(), c.blueF()}; }
double ratio(const QColor& a, const QColor& b) { return Contrast::ratio(rgb(a), rgb(b)); }

class ContrastTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensureQtApp();
        Clock::setSource([] { return kNow; });
    }
    void TearDown() override {
        Clock::setSource({});
        runDeferredDeletes();
    }
    TempHome home;
};

// The themes the panel is drawn in: the renders' two, and two desktop themes whose grey text on
// grey windows leaves less room than black on white.
struct Theme {
    const char* name;
    QPalette palette;
};
std::vector<Theme> themes() {
    auto desktop = [](QColor window, QColor text) {
        QPalette p;
        p.setColor(QPalette::Window, window);
        p.setColor(QPalette::WindowText, text);
        return p;
    };
    return {{"light", SelfTestRender::lightPalette()},
            {"dark", SelfTestRender::darkPalette()},
            {"grey light", desktop(QColor(0xef, 0xf0, 0xf1), QColor(0x23, 0x26, 0x29))},
            {"grey dark", desktop(QColor(0x35, 0x35, 0x35), QColor(0xee, 0xee, 0xec))}};
}

LimitWindow limit(const char* id, const char* labelKey, double percent, std::chrono::seconds resetsIn) {
    LimitWindow w;
    w.id = id;
    w.labelKey = labelKey;
    w.usedPercent = percent;
    w.resetsAt = kNow + resetsIn;
    w.windowMinutes = 300;
    return w;
}

// A card with every tone: a normal, a warning and a critical window in two titled groups, each
// with a sparkline, the warning one with a forecast note; plan and source chips, account line.
struct FilledCard {
    ReadingsLog log{{}, kNow};
    std::unique_ptr<ProviderCardView> card;

    explicit FilledCard(const QPalette& palette) {
        std::vector<ReadingsLog::Entry> entries;
        for (int i = 0; i < 12; ++i) {
            const TimePoint at = kNow - std::chrono::minutes(5 * (11 - i));
            entries.push_back({"normal", {at, 20.0 + i, kNow + 4h, "live"}});
            entries.push_back({"warning", {at, 60.0 + 3 * i, kNow + 4h, "live"}});
            entries.push_back({"critical", {at, 100.0, kNow + 4h, "live"}});
        }
        log.insert(entries);
        ProviderStatus s;
        s.providerID = "claude";
        s.accountID = "a1";
        s.accountLabel = "a•••@example.com";
        s.planType = "max";
        s.source = StatusSource::localSnapshot;
        s.lastUpdated = kNow;
        s.state = ConnectionState::ok;
        s.groups = {{std::nullopt, {limit("normal", "window.5h", 31, 4h)}},
                    {"Spark", {limit("warning", "window.5h", 93, 4h), limit("critical", "window.week", 100, 4h)}}};
        card = std::make_unique<ProviderCardView>("claude", QStringLiteral("Claude"), ProviderGlyphs::Glyph{});
        card->setReadings(&log);
        card->setPalette(palette);
        card->resize(288, 100);
        card->updateWith(s);
        card->resize(288, card->sizeHint().height());
        card->layout()->activate();
    }

    QImage render(const QColor& window) {
        QImage img(card->size(), QImage::Format_ARGB32);
        img.fill(window);
        QPainter p(&img);
        card->render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
        return img;
    }
};

QRect inCard(QWidget* child, QWidget* card) { return QRect(child->mapTo(card, QPoint(0, 0)), child->size()); }

// The views carry no meta-object of their own, so findChildren() would return every widget.
template <typename T>
std::vector<T*> viewsIn(QWidget& parent) {
    std::vector<T*> out;
    for (QWidget* w : parent.findChildren<QWidget*>())
        if (auto* view = dynamic_cast<T*>(w))
            out.push_back(view);
    return out;
}
} // namespace

// The measure itself against WCAG's own figures.
TEST_F(ContrastTest, RatiosAreWcags) {
    EXPECT_NEAR(Contrast::ratio({0, 0, 0}, {1, 1, 1}), 21.0, 1e-9);
    EXPECT_NEAR(Contrast::ratio({1, 1, 1}, {0, 0, 0}), 21.0, 1e-9);
    EXPECT_NEAR(Contrast::ratio({0.3, 0.6, 0.9}, {0.3, 0.6, 0.9}), 1.0, 1e-9);
    // #767676 on white is the lightest grey that reaches 4.5:1; #777777 falls short.
    EXPECT_GE(ratio(QColor(0x76, 0x76, 0x76), Qt::white), 4.5);
    EXPECT_LT(ratio(QColor(0x77, 0x77, 0x77), Qt::white), 4.5);
    const Contrast::Rgb half = Contrast::over({0, 0, 0}, 0.5, {1, 1, 1});
    EXPECT_DOUBLE_EQ(half.g, 0.5);
    // An opacity out of range is clamped, never extrapolated.
    EXPECT_DOUBLE_EQ(Contrast::over({0, 0, 0}, 7, {1, 1, 1}).r, 0.0);
}

// Every text of a card reads at 4.5:1 on the card, and its bars and sparklines stand at 3:1 against
// the card and the bar's track, in each theme: measured on the colours the card really draws.
TEST_F(ContrastTest, CardTextBarsAndSparklinesInEveryTheme) {
    for (const Theme& theme : themes()) {
        SCOPED_TRACE(theme.name);
        FilledCard filled(theme.palette);
        ProviderCardView& card = *filled.card;
        const QImage img = filled.render(theme.palette.color(QPalette::Window));
        // The card's own colour, read from an empty spot of the picture (right of the title).
        const QColor cardColour = img.pixelColor(card.width() / 2, 6);
        ASSERT_TRUE(near(cardColour, StatusIcons::cardColor(theme.palette), 1));

        int labels = 0;
        for (QLabel* label : card.findChildren<QLabel*>()) {
            if (!label->isVisibleTo(&card) || label->text().isEmpty())
                continue;
            ++labels;
            SCOPED_TRACE(label->objectName().toStdString() + " " + label->text().toStdString());
            const QColor text = label->palette().color(QPalette::WindowText);
            EXPECT_GE(StatusIcons::contrast(text, cardColour), Contrast::kText);
            // Text is never lighter on the window around the card than on it.
            EXPECT_GE(StatusIcons::contrast(text, theme.palette.color(QPalette::Window)), Contrast::kText);
        }
        EXPECT_GE(labels, 12); // name, account, chips, group titles, titles, percentages, resets, note
        ASSERT_NE(card.findChild<QLabel*>(QStringLiteral("forecastNote")), nullptr);

        const auto bars = viewsIn<UsageBarView>(card);
        ASSERT_EQ(bars.size(), 3);
        for (UsageBarView* bar : bars) {
            SCOPED_TRACE(bar->percent());
            const QRect r = inCard(bar, &card);
            const QColor fill = img.pixelColor(r.left() + 8, r.center().y());
            EXPECT_GE(ratio(fill, cardColour), Contrast::kGraphic);
            if (bar->percent() < 95) {
                const QColor track = img.pixelColor(r.right() - 8, r.center().y());
                EXPECT_GE(ratio(fill, track), Contrast::kGraphic);
            }
        }

        const auto lines = viewsIn<SparklineView>(card);
        ASSERT_EQ(lines.size(), 3);
        for (SparklineView* line : lines) {
            // The line's strongest ink, which its end dot draws at full strength.
            const QRect r = inCard(line, &card);
            double strongest = 0;
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x)
                    strongest = std::max(strongest, ratio(img.pixelColor(x, y), cardColour));
            EXPECT_GE(strongest, Contrast::kGraphic);
        }
        // The dashed line of the forecast is drawn in the warning colour.
        EXPECT_GE(StatusIcons::contrast(StatusIcons::warningColor(theme.palette), cardColour), Contrast::kGraphic);
    }
}

// The refresh arrow and the windows' quieter texts (footer, settings and welcome hints) on the
// window colour.
TEST_F(ContrastTest, RefreshButtonAndWindowTexts) {
    for (const Theme& theme : themes()) {
        SCOPED_TRACE(theme.name);
        const QColor window = theme.palette.color(QPalette::Window);
        for (qreal alpha : {StatusIcons::kSecondaryAlpha, StatusIcons::kTertiaryAlpha})
            EXPECT_GE(StatusIcons::contrast(StatusIcons::textColor(theme.palette, alpha), window), Contrast::kText);

        RefreshButton button;
        button.setPalette(theme.palette);
        QImage img(button.size(), QImage::Format_ARGB32);
        img.fill(window);
        {
            QPainter p(&img);
            button.render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
        }
        double strongest = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                strongest = std::max(strongest, ratio(img.pixelColor(x, y), window));
        EXPECT_GE(strongest, Contrast::kGraphic);
    }
}

// Where the icon's own amber and red would not read, the panel takes deeper ones: on light cards.
// On dark cards the icon's amber stays; its red is too deep for 4.5:1 there and gives way to a
// lighter one.
TEST_F(ContrastTest, LevelColoursFollowTheCard) {
    const QPalette light = SelfTestRender::lightPalette(), dark = SelfTestRender::darkPalette();
    EXPECT_LT(StatusIcons::contrast(StatusIcons::amber(), StatusIcons::cardColor(light)), Contrast::kGraphic);
    EXPECT_NE(StatusIcons::warningColor(light), StatusIcons::amber());
    EXPECT_EQ(StatusIcons::warningColor(dark), StatusIcons::amber());
    EXPECT_LT(StatusIcons::contrast(StatusIcons::red(), StatusIcons::cardColor(dark)), Contrast::kText);
    for (const QPalette& p : {light, dark}) {
        for (const QColor& c : {StatusIcons::warningColor(p), StatusIcons::criticalColor(p)})
            EXPECT_GE(StatusIcons::contrast(c, StatusIcons::cardColor(p)), Contrast::kText);
    }
}
