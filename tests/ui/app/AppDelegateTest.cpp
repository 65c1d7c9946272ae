#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QWidget>

#include "WidgetTestSupport.h"
#include "core/Prefs.h"
#include "platform/HttpClient.h"
#include "platform/LoginItem.h"
#include "store/UsageStore.h"
#include "support/TempHome.h"
#include "ui/app/AppDelegate.h"
#include "ui/app/StatusItemController.h"
#include "ui/app/WelcomeWindowController.h"

namespace fs = std::filesystem;

namespace {
// Starts the real delegate in a home without any credential, so no provider reaches the
// network; the updater's first check would come only after twelve seconds, and it is pointed
// at a closed loopback port all the same.
class AppDelegateTest : public ::testing::Test {
protected:
    TempHome home;
    std::unique_ptr<AppDelegate> delegate;

    void SetUp() override {
        ensureQtApp();
        home.setEnv("XDG_CONFIG_HOME", (home.path() / "xdg").string());
        home.setEnv("VELMORA_UPDATE_BASE", "http://127.0.0.1:9");
        home.setEnv("LANG", "C.UTF-8");
        PlatformServices services;
        services.http = makeDefaultHttpClient();
        delegate = std::make_unique<AppDelegate>(services);
    }
    void TearDown() override {
        // Give the first refresh a moment to finish before the store goes.
        for (int i = 0; delegate->store() && delegate->store()->isRefreshing() && i < 200; ++i) {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        delegate.reset();
        runDeferredDeletes();
    }
};

TEST_F(AppDelegateTest, FirstRunStartsOnlyAfterTheWelcomeWindowAndRegistersTheLoginItem) {
    delegate->applicationDidFinishLaunching();
    ASSERT_NE(delegate->welcomeController(), nullptr);
    EXPECT_EQ(delegate->store(), nullptr);
    EXPECT_EQ(delegate->statusController(), nullptr);
    EXPECT_FALSE(LoginItem::isEnabled());

    QWidget* window = delegate->welcomeController()->window();
    ASSERT_NE(window, nullptr);
    window->findChild<QPushButton*>("continueButton")->click();

    EXPECT_EQ(Prefs::string(Prefs::Keys::appLanguage), "en");
    EXPECT_TRUE(LoginItem::isEnabled());
    ASSERT_NE(delegate->store(), nullptr);
    ASSERT_NE(delegate->statusController(), nullptr);
    EXPECT_NE(delegate->settingsController(), nullptr);
    EXPECT_TRUE(delegate->store()->isRefreshing());
    EXPECT_EQ(delegate->statusController()->trayIcon().toolTip(), "Gaugelet");
    QApplication::processEvents();
    EXPECT_EQ(delegate->welcomeController(), nullptr);
}

TEST_F(AppDelegateTest, LaterRunsStartAtOnceAndReconcileTheLoginItemWithThePreference) {
    struct Case {
        bool launchAtLogin;
        bool entryAfterwards;
    };
    for (const Case c : {Case{false, false}, Case{true, true}}) {
        SCOPED_TRACE(c.launchAtLogin);
        fs::remove(LoginItem::entryPath());
        ASSERT_TRUE(Prefs::setString(Prefs::Keys::appLanguage, "pt-BR"));
        ASSERT_TRUE(Prefs::setBool(Prefs::Keys::launchAtLogin, c.launchAtLogin));
        PlatformServices services;
        services.http = makeDefaultHttpClient();
        auto fresh = std::make_unique<AppDelegate>(services);
        fresh->applicationDidFinishLaunching();
        EXPECT_EQ(fresh->welcomeController(), nullptr);
        ASSERT_NE(fresh->statusController(), nullptr);
        EXPECT_EQ(LoginItem::isEnabled(), c.entryAfterwards);
        EXPECT_FALSE(fresh->statusController()->popoverVisible());
        for (int i = 0; fresh->store()->isRefreshing() && i < 200; ++i)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}
} // namespace
