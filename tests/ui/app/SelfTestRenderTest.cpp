#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <QImage>

#include "WidgetTestSupport.h"
#include "core/Models.h"
#include "core/Prefs.h"
#include "support/Process.h"
#include "support/TempHome.h"
#include "ui/views/StatusIcons.h"

namespace fs = std::filesystem;

namespace {
class SelfTestRenderTest : public ::testing::Test {
protected:
    void SetUp() override { ensureQtApp(); }

    // The real program, without a display, in the temporary home.
    ProcessResult run(const std::vector<std::string>& args) {
        std::vector<std::string> argv{gaugeletBinary()};
        argv.insert(argv.end(), args.begin(), args.end());
        return runProcess(argv, {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
    }

    TempHome home;
};

// The rows covered by each card background, met by a scan down the cards' left margin.
std::vector<std::pair<int, int>> cardRuns(const QImage& img, qreal dpr) {
    const QColor background = QColor::fromRgbF(0.12f, 0.12f, 0.13f);
    std::vector<std::pair<int, int>> cards; // rows of each card background run
    const int x = int(20 * dpr);
    bool inCard = false;
    for (int y = 0; y < img.height(); ++y) {
        const QColor c = img.pixelColor(x, y);
        const bool card = !near(c, background, 2) && c.red() < 70;
        if (card && !inCard)
            cards.push_back({y, y});
        if (card)
            cards.back().second = y;
        inCard = card;
    }
    // Anti-aliased text edges of the title make runs of a pixel or two; cards are tall.
    std::erase_if(cards, [&](const auto& run) { return run.second - run.first < int(20 * dpr); });
    return cards;
}

QColor grey(double level) { return QColor::fromRgbF(float(level), float(level), float(level)); }
} // namespace

// Six tokens: plain, warning, critical from left to right, on the dark band and again on the
// light band. The body is teal, the ring and the badge's gap show the band, the badges are
// amber and red.
TEST_F(SelfTestRenderTest, TrayStatesImage) {
    const fs::path out = home.path() / "icons.png";
    const ProcessResult r = run({"--selftest-icons", out.string()});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "wrote " + out.string() + "\n");
    QImage img(QString::fromStdString(out.string()));
    ASSERT_FALSE(img.isNull());
    ASSERT_EQ(img.size(), QSize(256, 174));
    img = img.convertToFormat(QImage::Format_ARGB32);

    struct Band {
        int top;
        QColor colour;
    };
    const Band bands[] = {{3, grey(0.1)}, {90, grey(0.95)}};
    const int lefts[] = {10, 92, 174};
    const std::optional<QColor> badges[] = {std::nullopt, StatusIcons::amber(), StatusIcons::red()};
    const double u = 4; // 72 / 18
    for (const Band& band : bands) {
        EXPECT_TRUE(near(img.pixelColor(2, band.top + 36), band.colour, 2));
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE("band at " + std::to_string(band.top) + ", icon " + std::to_string(i));
            auto at = [&](double x, double y) { return img.pixelColor(lefts[i] + int(x * u), band.top + int(y * u)); };
            EXPECT_TRUE(near(at(3.6, 9), StatusIcons::teal(), 3)); // body
            EXPECT_TRUE(near(at(12.6, 9), band.colour, 6));        // ring
            EXPECT_TRUE(near(at(9, 9), band.colour, 6));           // centre dot
            if (badges[i]) {
                EXPECT_TRUE(near(at(13.6, 4.4), *badges[i], 3));      // badge, upper right
                EXPECT_TRUE(near(at(10.875, 3.875), band.colour, 6)); // gap around it
            } else {
                EXPECT_TRUE(near(at(10.875, 3.875), StatusIcons::teal(), 3));
            }
        }
    }
}

// The demonstration popover: three cards (the scan down the cards' left margin meets three
// card backgrounds), an amber bar only in the second one, and the preferences file exactly as
// it was, whether it held a cache or not.
TEST_F(SelfTestRenderTest, DemonstrationPopoverLeavesThePreferencesAlone) {
    ProviderStatus mine;
    mine.providerID = "codex";
    mine.state = ConnectionState::notConnected;
    for (bool cached : {true, false}) {
        SCOPED_TRACE(cached ? "with a cache" : "without a cache");
        Prefs::setBool(Prefs::Keys::launchAtLogin, false);
        if (cached)
            Prefs::setData(Prefs::Keys::cachedStatusJSON, *ModelJSON::encodeCache({mine}));
        else
            Prefs::remove(Prefs::Keys::cachedStatusJSON);
        const std::string before = readFile(Prefs::filePath());

        const fs::path out = home.path() / "popover.png";
        const ProcessResult r = run({"--selftest-ui", out.string()});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, "wrote " + out.string() + "\n");
        EXPECT_EQ(readFile(Prefs::filePath()), before);

        QImage img(QString::fromStdString(out.string()));
        ASSERT_FALSE(img.isNull());
        img = img.convertToFormat(QImage::Format_ARGB32);
        const qreal dpr = img.width() / 320.0;
        ASSERT_GE(dpr, 1.0);

        const auto cards = cardRuns(img, dpr);
        ASSERT_EQ(cards.size(), 3u);
        int amberRows = 0;
        for (int y = 0; y < img.height(); ++y) {
            if (!near(img.pixelColor(int(100 * dpr), y), StatusIcons::amber(), 4))
                continue;
            ++amberRows;
            EXPECT_GT(y, cards[1].first);
            EXPECT_LT(y, cards[1].second);
        }
        EXPECT_GE(amberRows, int(4 * dpr)); // the 93 % bar, six pixels high with rounded ends
    }
}

TEST_F(SelfTestRenderTest, UnwritablePathIsReported) {
    const fs::path out = home.path() / "missing" / "image.png";
    for (const char* mode : {"--selftest-icons", "--selftest-ui"}) {
        const ProcessResult r = run({mode, out.string()});
        EXPECT_EQ(r.exitCode, 0) << mode;
        EXPECT_EQ(r.out, "could not write " + out.string() + "\n") << mode;
        EXPECT_FALSE(fs::exists(out));
    }
}

// The live popover in a home without credentials and without a session bus: both providers
// say they are not connected, and the user's preferences are left alone.
TEST_F(SelfTestRenderTest, LivePopoverWithoutCredentials) {
    ProviderStatus mine;
    mine.providerID = "claude";
    mine.state = ConnectionState::needsConsent;
    Prefs::setData(Prefs::Keys::cachedStatusJSON, *ModelJSON::encodeCache({mine}));
    const std::string before = readFile(Prefs::filePath());
    const fs::path out = home.path() / "live.png";
    const ProcessResult r = runProcess(
        {gaugeletBinary(), "--selftest-ui", out.string(), "--live"},
        {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "wrote " + out.string() + "\n");
    EXPECT_EQ(readFile(Prefs::filePath()), before);
    QImage img(QString::fromStdString(out.string()));
    ASSERT_FALSE(img.isNull());
    // A card for each provider: Codex, Claude and Gemini.
    EXPECT_EQ(cardRuns(img.convertToFormat(QImage::Format_ARGB32), img.width() / 320.0).size(), 3u);
}

// A display that is named but does not answer (DISPLAY left over in an SSH session, a Wayland
// socket that is gone): both picture modes draw offscreen and write their PNG, as without any
// display. The platform that ctest chose for this binary is removed, as a user would not have it.
TEST_F(SelfTestRenderTest, DisplayThatDoesNotAnswerFallsBackToOffscreen) {
    using Env = std::map<std::string, std::optional<std::string>>;
    const std::string runtime = home.path().string();
    const struct {
        const char* name;
        Env env;
    } displays[] = {
        {"X display", {{"DISPLAY", ":99999"}, {"WAYLAND_DISPLAY", std::nullopt}}},
        {"Wayland display",
         {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", "gaugelet-no-compositor"}, {"XDG_RUNTIME_DIR", runtime}}},
        {"both", {{"DISPLAY", ":99999"}, {"WAYLAND_DISPLAY", runtime + "/gone"}}},
    };
    const struct {
        const char* mode;
        int width;
    } modes[] = {{"--selftest-icons", 256}, {"--selftest-ui", 320}};
    for (const auto& display : displays) {
        for (const auto& mode : modes) {
            SCOPED_TRACE(std::string(display.name) + ", " + mode.mode);
            const fs::path out = home.path() / "picture.png";
            fs::remove(out);
            Env env = display.env;
            env["QT_QPA_PLATFORM"] = std::nullopt;
            env["QT_DEBUG_PLUGINS"] = "1";
            const ProcessResult r = runProcess({gaugeletBinary(), mode.mode, out.string()}, env);
            EXPECT_EQ(r.exitCode, 0);
            EXPECT_EQ(r.out, "wrote " + out.string() + "\n");
            EXPECT_EQ(loadedQtPlatforms(r.err), std::vector<std::string>{"offscreen"});
            const QImage img(QString::fromStdString(out.string()));
            ASSERT_FALSE(img.isNull());
            EXPECT_EQ(img.width() % mode.width, 0);
            EXPECT_GE(img.width(), mode.width);
        }
    }
}

// A platform the user chose is used as it is, even when the display does not answer.
TEST_F(SelfTestRenderTest, PlatformChosenByTheUserIsKept) {
    const fs::path out = home.path() / "icons.png";
    const ProcessResult r =
        runProcess({gaugeletBinary(), "--selftest-icons", out.string()}, {{"DISPLAY", ":99999"},
                                                                          {"WAYLAND_DISPLAY", std::nullopt},
                                                                          {"QT_QPA_PLATFORM", "minimal"},
                                                                          {"QT_DEBUG_PLUGINS", "1"}});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "wrote " + out.string() + "\n");
    EXPECT_EQ(loadedQtPlatforms(r.err), std::vector<std::string>{"minimal"});
}
