// The popover on a real X server (run through with_xvfb.sh): its size follows the content as
// soon as a refresh has changed it, it stays on its side of the tray icon and inside the
// screen's available area.
#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWindow>

#include "TestProviders.h"
#include "WidgetTestSupport.h"
#include "core/Clock.h"
#include "core/Prefs.h"
#include "store/UsageStore.h"
#include "support/TempHome.h"
#include "ui/app/PopoverViewController.h"
#include "ui/app/QtMainQueue.h"
#include "ui/views/ProviderCardView.h"

using namespace std::chrono_literals;

namespace {
const TimePoint kNow = std::chrono::sys_days{std::chrono::year{2026} / 1 / 10} + 12h;

// An account with `windows` limit windows, each one row block in its card.
ProviderStatus account(const std::string& provider, const std::string& accountID, int windows) {
    ProviderStatus s;
    s.providerID = provider;
    s.accountID = accountID;
    s.source = StatusSource::live;
    s.state = ConnectionState::ok;
    s.lastUpdated = kNow;
    LimitGroup group;
    for (int i = 0; i < windows; ++i) {
        LimitWindow w;
        w.id = provider + "." + accountID + "." + std::to_string(i);
        w.labelKey = i % 2 ? "window.week" : "window.5h";
        w.usedPercent = 10 + 7 * i;
        group.windows.push_back(w);
    }
    s.groups = {group};
    return s;
}

// Every widget of the panel is shown or was hidden on purpose: no show is still queued.
bool allShown(const QWidget& panel) {
    for (const QWidget* w : panel.findChildren<QWidget*>())
        if (w->isHidden() && !w->testAttribute(Qt::WA_WState_ExplicitShowHide))
            return false;
    return true;
}

class PopoverFitTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensureQtApp();
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        Clock::setSource([] { return kNow; });
    }
    void TearDown() override {
        popover.reset();
        store.reset();
        Clock::setSource({});
    }

    void makeStore(const std::vector<ProviderStatus>& cached) {
        Prefs::setData(Prefs::Keys::cachedStatusJSON, *ModelJSON::encodeCache(cached));
        UsageStore::Services services;
        services.mainQueue = std::make_shared<QtMainQueue>();
        store = std::make_unique<UsageStore>(std::vector<std::shared_ptr<UsageProvider>>{codex, claude}, services);
        popover = std::make_unique<PopoverViewController>(*store);
    }

    TempHome home;
    std::shared_ptr<FakeProvider> codex = std::make_shared<FakeProvider>("codex", "ChatGPT · Codex");
    std::shared_ptr<FakeProvider> claude = std::make_shared<FakeProvider>("claude", "Claude");
    std::unique_ptr<UsageStore> store;
    std::unique_ptr<PopoverViewController> popover;
};

std::string describe(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}
} // namespace

// The panel opens with one small card; a refresh while it is open brings more cards and rows.
// Right after the refresh has been applied the panel has the size that the next 30-second
// render gives, on the same side of the icon with the edge next to the icon where it was, and
// inside the available area. Content taller than the room there scrolls.
TEST_F(PopoverFitTest, RefreshThatAddsRowsRefitsAtOnce) {
    struct Case {
        const char* name;
        bool trayAtBottom;
        int claudeAccounts;
        int windowsEach;
        bool tallerThanScreen;
    };
    const Case cases[] = {
        {"tray at the top, rows added", false, 2, 2, false},
        {"tray at the bottom, rows added", true, 2, 2, false},
        {"tray at the top, taller than the screen", false, 10, 4, true},
        {"tray at the bottom, taller than the screen", true, 10, 4, true},
    };
    const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        codex->answer({});
        claude->answer({});
        makeStore({account("codex", "", 1)});
        const QRect anchor = c.trayAtBottom ? QRect(avail.left() + 600, avail.bottom() + 1 - 24, 24, 24)
                                            : QRect(avail.left() + 600, avail.top(), 24, 24);
        popover->showAt(anchor);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(popover.get()));
        const QRect opened = popover->geometry();
        ASSERT_TRUE(avail.contains(opened)) << describe(opened);
        if (c.trayAtBottom)
            ASSERT_LT(opened.bottom(), anchor.top());
        else
            ASSERT_GT(opened.top(), anchor.bottom());

        codex->answer({account("codex", "", c.windowsEach)});
        std::vector<ProviderStatus> accounts;
        for (int i = 0; i < c.claudeAccounts; ++i)
            accounts.push_back(account("claude", "a" + std::to_string(i), c.windowsEach));
        claude->answer(accounts);
        store->refresh(false);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !store->isRefreshing(); }));
        ASSERT_EQ(popover->cardsInOrder().size(), size_t(1 + c.claudeAccounts));

        // The same content in a panel that was never shown: the height the content wants.
        PopoverViewController reference(*store);
        const int room = c.trayAtBottom ? opened.bottom() + 1 - avail.top() : avail.bottom() + 1 - opened.top();
        ASSERT_GT(reference.height(), opened.height());
        if (c.tallerThanScreen)
            ASSERT_GT(reference.height(), avail.height());
        else
            ASSERT_LT(reference.height(), room);
        const QSize wanted(PopoverViewController::kWidth, std::min(reference.height(), room));

        EXPECT_TRUE(QTest::qWaitFor([&] { return allShown(*popover) && popover->size() == wanted; }))
            << describe(popover->geometry()) << ", wanted height " << wanted.height();
        const QRect fitted = popover->geometry();
        EXPECT_TRUE(avail.contains(fitted)) << describe(fitted);
        if (c.trayAtBottom)
            EXPECT_EQ(fitted.bottom(), opened.bottom());
        else
            EXPECT_EQ(fitted.top(), opened.top());
        EXPECT_EQ(popover->windowHandle()->geometry(), fitted);

        // What the countdown timer does every 30 seconds: the same place and size.
        popover->renderContent();
        EXPECT_TRUE(QTest::qWaitFor([&] { return allShown(*popover) && popover->geometry() == fitted; }))
            << describe(popover->geometry()) << " after a render, " << describe(fitted) << " before";

        auto* scroll = popover->findChild<QScrollArea*>();
        if (c.tallerThanScreen) {
            ASSERT_NE(scroll, nullptr);
            const QScrollBar* bar = scroll->verticalScrollBar();
            EXPECT_TRUE(bar->isVisible());
            // The whole content can be reached: nothing was squashed to fit.
            EXPECT_GE(bar->maximum(), reference.height() - popover->height());
            scroll->verticalScrollBar()->setValue(bar->maximum());
            const QRect footer(popover->footer()->mapTo(popover.get(), QPoint()), popover->footer()->size());
            EXPECT_TRUE(popover->rect().contains(footer)) << describe(footer);
        } else if (scroll) {
            EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());
        }

        popover->hide();
        popover.reset();
        store.reset();
    }
}
