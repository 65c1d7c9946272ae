#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTest>

#include "TestProviders.h"
#include "WidgetTestSupport.h"
#include "core/L10n.h"
#include "core/Prefs.h"
#include "platform/MainQueue.h"
#include "store/UsageStore.h"
#include "support/TempHome.h"
#include "ui/app/PopoverViewController.h"
#include "ui/app/StatusItemController.h"
#include "ui/views/StatusIcons.h"

namespace {

class StatusItemTest : public ::testing::Test {
protected:
    TempHome home;
    std::shared_ptr<LoopMainQueue> queue = std::make_shared<LoopMainQueue>();
    std::shared_ptr<PercentProvider> provider = std::make_shared<PercentProvider>();
    std::unique_ptr<UsageStore> store;
    std::unique_ptr<StatusItemController> controller;

    void SetUp() override {
        ensureQtApp();
        home.setEnv("LANG", "C.UTF-8");
        Prefs::registerDefaults();
        UsageStore::Services services;
        services.mainQueue = queue;
        store = std::make_unique<UsageStore>(std::vector<std::shared_ptr<UsageProvider>>{provider}, services);
        controller = std::make_unique<StatusItemController>(*store);
    }
    void TearDown() override {
        finishRefresh();
        controller.reset();
        store.reset();
    }
    void finishRefresh() {
        while (store->isRefreshing())
            ASSERT_TRUE(queue->runNext(std::chrono::seconds(5)));
    }
    void refreshWith(double percent) {
        provider->percent = percent;
        store->refresh(false);
        finishRefresh();
    }
    qint64 iconKey() { return controller->trayIcon().icon().cacheKey(); }
};

TEST_F(StatusItemTest, IconAndTooltipFollowTheHighestPercentage) {
    EXPECT_EQ(iconKey(), StatusIcons::plain().cacheKey());
    EXPECT_EQ(controller->trayIcon().toolTip(), "Gaugelet");

    struct Case {
        double percent;
        const QIcon& icon;
        const char* tooltip;
    };
    const Case cases[] = {
        {89.99, StatusIcons::plain(), "Codex 90%"},   {90, StatusIcons::warning(), "Codex 90%"},
        {99.9, StatusIcons::warning(), "Codex 100%"}, {100, StatusIcons::critical(), "Codex 100%"},
        {130, StatusIcons::critical(), "Codex 130%"}, {NAN, StatusIcons::plain(), "Gaugelet"},
    };
    for (const auto& c : cases) {
        refreshWith(c.percent);
        EXPECT_EQ(iconKey(), c.icon.cacheKey()) << c.percent;
        EXPECT_EQ(controller->trayIcon().toolTip(), c.tooltip) << c.percent;
    }
}

TEST_F(StatusItemTest, LeftClicksOpenThenCloseThePopoverWithOneNonManualRefresh) {
    auto visibleElsewhere = controller->popoverVisibleReader();
    controller->togglePopover();
    ASSERT_NE(controller->popover(), nullptr);
    EXPECT_TRUE(controller->popover()->isVisible());
    EXPECT_TRUE(controller->popoverVisible());
    EXPECT_TRUE(visibleElsewhere());
    EXPECT_TRUE(store->isRefreshing());
    EXPECT_EQ(provider->forgets, 0);

    // The second click comes before the refresh ended; it only closes.
    controller->togglePopover();
    EXPECT_FALSE(controller->popover()->isVisible());
    EXPECT_FALSE(controller->popoverVisible());
    finishRefresh();
    EXPECT_EQ(provider->fetches.load(), 1);

    // A close that the popover makes itself (a click elsewhere, Escape) is noticed too.
    controller->togglePopover();
    finishRefresh();
    EXPECT_TRUE(visibleElsewhere());
    controller->popover()->close();
    EXPECT_FALSE(controller->popoverVisible());
    EXPECT_FALSE(visibleElsewhere());

    controller->togglePopover();
    finishRefresh();
    controller.reset();
    EXPECT_FALSE(visibleElsewhere());
}

// A closed popover is let go once it has stayed closed for the controller's delay, with what only
// it used; one opened again before that is kept, and one opened after it is built afresh with the
// store's content.
TEST_F(StatusItemTest, AClosedPopoverIsLetGoAfterADelayAndBuiltAgainOnTheNextOpen) {
    controller = std::make_unique<StatusItemController>(*store, std::chrono::milliseconds(0));
    controller->togglePopover();
    finishRefresh();
    QPointer<PopoverViewController> first(controller->popover());
    ASSERT_TRUE(first);

    // Closed and opened again before the release could run: the same popover stays.
    controller->togglePopover();
    controller->togglePopover();
    finishRefresh();
    QCoreApplication::processEvents(); // a release still pending would run here
    EXPECT_EQ(controller->popover(), first.data());
    EXPECT_TRUE(first->isVisible());

    // The menu stays open while the popover goes with the fonts it loaded, and draws again.
    QMenu* menu = controller->trayIcon().contextMenu();
    ASSERT_NE(menu, nullptr);
    menu->popup(QPoint(10, 10));
    const QImage menuBefore = menu->grab().toImage();
    first->close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return first.isNull(); }, 5000));
    EXPECT_EQ(controller->popover(), nullptr);
    EXPECT_FALSE(controller->popoverVisible());
    EXPECT_EQ(menu->grab().toImage(), menuBefore);
    menu->hide();

    refreshWith(42);
    controller->togglePopover();
    finishRefresh();
    ASSERT_NE(controller->popover(), nullptr);
    EXPECT_TRUE(controller->popover()->isVisible());
    EXPECT_TRUE(controller->popoverVisible());
    EXPECT_EQ(controller->popover()->cardsInOrder().size(), 1u);
}

TEST_F(StatusItemTest, TheMenuCarriesTheFiguresThenOpensThePanelRefreshesAndOpensSettings) {
    QMenu* menu = controller->trayIcon().contextMenu();
    ASSERT_NE(menu, nullptr);
    int settingsOpened = 0;
    controller->onOpenSettings = [&](const QString&) { ++settingsOpened; };
    const auto texts = [&] {
        std::vector<std::string> out;
        for (QAction* a : menu->actions())
            out.push_back(a->isSeparator() ? "-" : (a->isEnabled() ? "" : "(off) ") + a->text().toStdString());
        return out;
    };

    // Before any figures, then in each language with one window's figures.
    EXPECT_EQ(texts(), (std::vector<std::string>{"(off) Gaugelet has no figures yet", "-", "Show Usage Panel",
                                                 "Refresh", "Settings\u2026", "-", "Quit Gaugelet"}));
    refreshWith(42);
    L10n::setCurrent(Language::pt);
    emit menu->aboutToShow();
    EXPECT_EQ(texts(), (std::vector<std::string>{"(off) Codex \u00B7 5 horas: 42%", "-", "Mostrar o painel de uso",
                                                 "Atualizar", "Ajustes\u2026", "-", "Sair do Gaugelet"}));
    L10n::setCurrent(Language::en);
    EXPECT_EQ(texts()[0], "(off) Codex \u00B7 5 hours: 42%");
    // New figures reach the menu without it being opened (D-Bus hosts read it any time).
    refreshWith(57);
    EXPECT_EQ(texts()[0], "(off) Codex \u00B7 5 hours: 57%");

    const auto action = [&](const char* text) {
        for (QAction* a : menu->actions())
            if (a->text() == QString::fromUtf8(text))
                return a;
        ADD_FAILURE() << "no menu entry " << text;
        return static_cast<QAction*>(nullptr);
    };
    action("Refresh")->trigger();
    EXPECT_TRUE(store->isRefreshing());
    EXPECT_EQ(provider->forgets, 0);
    EXPECT_FALSE(controller->popoverVisible());
    finishRefresh();
    action("Settings\u2026")->trigger();
    EXPECT_EQ(settingsOpened, 1);

    // "Show Usage Panel" opens the panel, and leaves it open when it already is.
    for (int i = 0; i < 2; ++i) {
        action("Show Usage Panel")->trigger();
        ASSERT_NE(controller->popover(), nullptr);
        EXPECT_TRUE(controller->popover()->isVisible());
        EXPECT_TRUE(controller->popoverVisible());
        finishRefresh();
    }
}
} // namespace
