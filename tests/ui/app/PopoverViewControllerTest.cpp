#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "TestProviders.h"
#include "WidgetTestSupport.h"
#include "core/Clock.h"
#include "core/L10n.h"
#include "core/Prefs.h"
#include "platform/MainQueue.h"
#include "store/UsageStore.h"
#include "support/TempHome.h"
#include "ui/app/PopoverViewController.h"
#include "ui/views/ProviderCardView.h"
#include "ui/views/RefreshButton.h"

using namespace std::chrono_literals;

void PrintTo(const QRect& r, std::ostream* os) {
    *os << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
}

namespace {
const TimePoint kNow = std::chrono::sys_days{std::chrono::year{2026} / 1 / 10} + 12h;

ProviderStatus status(const std::string& provider, const std::string& account, double percent = 10,
                      TimePoint updated = kNow) {
    ProviderStatus s;
    s.providerID = provider;
    s.accountID = account;
    s.source = StatusSource::live;
    s.state = ConnectionState::ok;
    s.lastUpdated = updated;
    LimitWindow w;
    w.id = provider + "." + account + ".5h";
    w.labelKey = "window.5h";
    w.usedPercent = percent;
    s.groups = {{std::nullopt, {w}}};
    return s;
}

class PopoverTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensureQtApp();
        Clock::setSource([] { return kNow; });
    }
    void TearDown() override {
        popover.reset();
        store.reset();
        Clock::setSource({});
    }

    // A store that starts from `cached` (written to the preferences as the application would).
    void makeStore(const std::vector<ProviderStatus>& cached) {
        if (!cached.empty())
            Prefs::setData(Prefs::Keys::cachedStatusJSON, *ModelJSON::encodeCache(cached));
        UsageStore::Services services;
        services.mainQueue = queue;
        store = std::make_unique<UsageStore>(std::vector<std::shared_ptr<UsageProvider>>{codex, claude}, services);
        popover = std::make_unique<PopoverViewController>(*store);
    }

    // Lets the running refresh finish and apply its results.
    void finishRefresh() {
        for (int i = 0; i < 50 && store->isRefreshing(); ++i)
            queue->runNext(100ms);
        ASSERT_FALSE(store->isRefreshing());
    }

    std::vector<std::string> keys() const {
        std::vector<std::string> out;
        for (ProviderCardView* card : popover->cardsInOrder())
            out.push_back(PopoverViewController::cardKey(*card->lastStatus()));
        return out;
    }

    // Everything in the panel's stack, top to bottom: "title", card keys, "footer".
    std::vector<std::string> stack() const {
        std::vector<std::string> out;
        QLayout* root = popover->findChild<QWidget*>(QStringLiteral("content"))->layout();
        for (int i = 0; i < root->count(); ++i) {
            QWidget* w = root->itemAt(i)->widget();
            if (auto* card = dynamic_cast<ProviderCardView*>(w))
                out.push_back(PopoverViewController::cardKey(*card->lastStatus()));
            else
                out.push_back(w->objectName() == QLatin1String("titleRow") ? "title" : w->objectName().toStdString());
        }
        return out;
    }

    TempHome home;
    std::shared_ptr<LoopMainQueue> queue = std::make_shared<LoopMainQueue>();
    std::shared_ptr<FakeProvider> codex = std::make_shared<FakeProvider>("codex", "ChatGPT · Codex");
    std::shared_ptr<FakeProvider> claude = std::make_shared<FakeProvider>("claude", "Claude");
    std::unique_ptr<UsageStore> store;
    std::unique_ptr<PopoverViewController> popover;
};
} // namespace

TEST_F(PopoverTest, NoStatusesShowTitleAndEmptyFooter) {
    makeStore({});
    EXPECT_EQ(stack(), (std::vector<std::string>{"title", "footer"}));
    EXPECT_TRUE(popover->footer()->text().isEmpty());
    EXPECT_EQ(popover->width(), 320);
}

// Cards follow the store's order; a reorder moves the same card widgets, a vanished account's
// card goes away, a new one is added, and the footer stays last.
TEST_F(PopoverTest, CardsFollowTheStoreAndAreMovedNotRebuilt) {
    makeStore({status("codex", ""), status("claude", "a1"), status("claude", "a2")});
    EXPECT_EQ(stack(), (std::vector<std::string>{"title", "codex", "claude#a1", "claude#a2", "footer"}));
    const auto first = popover->cardsInOrder();
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0]->findChild<QLabel*>("nameLabel")->text(), QStringLiteral("ChatGPT · Codex"));
    EXPECT_EQ(first[1]->findChild<QLabel*>("nameLabel")->text(), QStringLiteral("Claude"));

    codex->answer({status("codex", "", 30)});
    claude->answer({status("claude", "a2", 40), status("claude", "a1", 50)});
    store->refresh(false);
    finishRefresh();
    EXPECT_EQ(keys(), (std::vector<std::string>{"codex", "claude#a2", "claude#a1"}));
    const auto second = popover->cardsInOrder();
    EXPECT_EQ(second[0], first[0]);
    EXPECT_EQ(second[1], first[2]);
    EXPECT_EQ(second[2], first[1]);
    EXPECT_EQ(cardRows(*second[1]).value(0), QStringLiteral("window:5 hours|40%"));

    QPointer<ProviderCardView> gone(first[2]);
    claude->answer({status("claude", "a1", 50), status("claude", "a3", 60)});
    store->refresh(false);
    finishRefresh();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(gone.isNull());
    EXPECT_EQ(stack(), (std::vector<std::string>{"title", "codex", "claude#a1", "claude#a3", "footer"}));
    EXPECT_EQ(popover->cardsInOrder()[1], first[1]);
}

// One card per key: a status reached twice shows once, with the first one's figures.
TEST_F(PopoverTest, RepeatedKeyShowsTheFirstStatusOnce) {
    makeStore({status("claude", "a1", 10), status("codex", ""), status("claude", "a1", 20)});
    EXPECT_EQ(stack(), (std::vector<std::string>{"title", "claude#a1", "codex", "footer"}));
    EXPECT_EQ(cardRows(*popover->cardsInOrder()[0]).value(0), QStringLiteral("window:5 hours|10%"));
}

// A provider the store does not know still gets a card, named by its identifier, without glyph.
TEST_F(PopoverTest, UnknownProviderIsNamedByItsIdentifier) {
    makeStore({status("gemini", "g1")});
    ASSERT_EQ(popover->cardsInOrder().size(), 1u);
    auto* card = popover->cardsInOrder()[0];
    EXPECT_EQ(card->findChild<QLabel*>("nameLabel")->text(), QStringLiteral("gemini"));
    EXPECT_TRUE(card->findChild<QLabel*>("glyphView")->pixmap().isNull());
}

// The footer names the newest check of all statuses and follows a language change at once.
TEST_F(PopoverTest, FooterShowsTheNewestCheck) {
    makeStore(
        {status("codex", "", 10, kNow - 3h), status("claude", "a1", 10, kNow), status("claude", "a2", 10, kNow - 1h)});
    EXPECT_EQ(popover->footer()->text(), QStringLiteral("Last checked: 1/10/2026 12:00 PM"));
    EXPECT_EQ(popover->refreshButton()->toolTip(), QStringLiteral("Refresh now"));
    L10n::setCurrent(Language::pt);
    EXPECT_EQ(popover->footer()->text(), QStringLiteral("Última verificação: 10/01/2026 12:00"));
    EXPECT_EQ(popover->refreshButton()->toolTip(), QStringLiteral("Atualizar agora"));
}

// The connect button allows the credential read and asks for a manual refresh at once.
TEST_F(PopoverTest, ConnectGrantsConsentAndRefreshes) {
    Prefs::registerDefaults();
    ProviderStatus waiting = status("claude", "");
    waiting.state = ConnectionState::needsConsent;
    waiting.groups.clear();
    makeStore({waiting});
    ASSERT_FALSE(Prefs::boolean(Prefs::Keys::claudeKeychainConsent));
    auto* button = popover->cardsInOrder().at(0)->findChild<QPushButton*>("connectButton");
    ASSERT_NE(button, nullptr);
    button->click();
    EXPECT_TRUE(Prefs::boolean(Prefs::Keys::claudeKeychainConsent));
    EXPECT_TRUE(store->isRefreshing());
    EXPECT_EQ(claude->forgets, 1);
    finishRefresh();
}

// The refresh button starts one manual refresh, spins while it runs and, once it is over,
// finishes the turn it is in before it comes to rest, upright.
TEST_F(PopoverTest, RefreshButtonSpinsWhileRefreshing) {
    makeStore({status("codex", "")});
    RefreshButton* button = popover->refreshButton();
    EXPECT_FALSE(button->isTurning());
    const QImage upright = button->grab().toImage();
    button->click();
    EXPECT_EQ(claude->forgets, 1);
    EXPECT_TRUE(button->isSpinning());
    EXPECT_TRUE(button->isTurning());
    button->click(); // ignored by the store while it refreshes
    EXPECT_EQ(claude->forgets, 1);
    // While the refresh runs the arrow is drawn turned (a deadline only against a hang).
    QElapsedTimer waited;
    waited.start();
    while (button->grab().toImage() == upright && waited.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_NE(button->grab().toImage(), upright);
    finishRefresh();
    EXPECT_FALSE(button->isSpinning());
    EXPECT_TRUE(button->isTurning()) << "the last turn is finished, not cut short";
    waited.restart();
    while (button->isTurning() && waited.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_FALSE(button->isTurning());
    EXPECT_EQ(button->grab().toImage(), upright);
}

// The render and refresh timers exist only while the panel is open; every close is reported.
TEST_F(PopoverTest, TimersRunOnlyWhileOpen) {
    makeStore({status("codex", "")});
    auto activeIntervals = [&] {
        std::vector<int> out;
        for (QTimer* t : popover->findChildren<QTimer*>())
            if (t->isActive() && t->parent() == popover.get())
                out.push_back(t->interval());
        std::sort(out.begin(), out.end());
        return out;
    };
    QSignalSpy closed(popover.get(), &PopoverViewController::closed);
    EXPECT_TRUE(activeIntervals().empty());
    for (int round = 0; round < 2; ++round) {
        popover->showAt(QRect(100, 0, 24, 24));
        EXPECT_EQ(activeIntervals(), (std::vector<int>{30000, 300000}));
        popover->hide();
        EXPECT_TRUE(activeIntervals().empty());
        EXPECT_EQ(closed.count(), round + 1);
    }
}

// Below the tray icon, kept on screen; above it when the icon sits at the bottom.
TEST_F(PopoverTest, OpensUnderTheIconAndStaysOnScreen) {
    makeStore({status("codex", ""), status("claude", "a1")});
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const int h = popover->height();
    ASSERT_LT(h + 60, screen.height());

    popover->showAt(QRect(screen.left() + 300, screen.top(), 24, 24));
    EXPECT_EQ(popover->geometry().topLeft(), QPoint(screen.left() + 312 - 160, screen.top() + 28));
    popover->hide();

    popover->showAt(QRect(screen.right() - 20, screen.top(), 24, 24));
    EXPECT_EQ(popover->geometry().right(), screen.right());
    popover->hide();

    popover->showAt(QRect(screen.left() + 300, screen.bottom() - 23, 24, 24));
    EXPECT_EQ(popover->geometry().bottom(), screen.bottom() - 23 - 4 - 1);
    popover->hide();
}

// From the keyboard: the panel opens with the focus on its refresh button, unmarked; Tab and
// Shift+Tab walk the refresh button, each card's button top to bottom, Settings and Quit, round
// in both directions, and the refresh button then carries its focus mark; Enter and Space press
// the focused button; Escape closes. Real key events through Qt's delivery to the focus widget.
TEST_F(PopoverTest, KeyboardWalksTheButtonsInReadingOrder) {
    Prefs::registerDefaults();
    ProviderStatus waiting = status("claude", "");
    waiting.state = ConnectionState::needsConsent;
    waiting.groups.clear();
    makeStore({status("codex", ""), waiting});
    popover->showNoTrayNote();
    int settingsOpened = 0;
    popover->onOpenSettings = [&] { ++settingsOpened; };
    popover->showAt(QRect(100, 0, 24, 24));
    popover->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(popover.get()));

    RefreshButton* refresh = popover->refreshButton();
    auto* connect = popover->cardsInOrder().at(1)->findChild<QPushButton*>("connectButton");
    auto* settings = popover->findChild<QPushButton*>("settingsButton");
    auto* quit = popover->findChild<QPushButton*>("quitButton");
    ASSERT_TRUE(connect && settings && quit);
    auto press = [](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* target = QApplication::focusWidget();
        ASSERT_NE(target, nullptr);
        QTest::keyClick(target, key, modifiers);
    };
    EXPECT_EQ(QApplication::focusWidget(), refresh);
    EXPECT_FALSE(refresh->showsFocus()) << "no mark before the keyboard moved the focus";

    const std::vector<QWidget*> order{connect, settings, quit, refresh};
    for (QWidget* expected : order) {
        press(Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), expected) << expected->objectName().toStdString();
    }
    EXPECT_TRUE(refresh->showsFocus());
    const std::vector<QWidget*> back{quit, settings, connect, refresh, quit};
    for (QWidget* expected : back) {
        press(Qt::Key_Tab, Qt::ShiftModifier);
        EXPECT_EQ(QApplication::focusWidget(), expected) << expected->objectName().toStdString();
    }

    // Enter presses the focused button: Settings opens; the keypad's Enter connects the card.
    press(Qt::Key_Tab, Qt::ShiftModifier);
    press(Qt::Key_Return);
    EXPECT_EQ(settingsOpened, 1);
    press(Qt::Key_Tab, Qt::ShiftModifier);
    ASSERT_EQ(QApplication::focusWidget(), connect);
    press(Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_TRUE(Prefs::boolean(Prefs::Keys::claudeKeychainConsent));
    finishRefresh();
    // Space presses the refresh button.
    press(Qt::Key_Tab, Qt::ShiftModifier);
    ASSERT_EQ(QApplication::focusWidget(), refresh);
    press(Qt::Key_Space);
    EXPECT_TRUE(store->isRefreshing());
    finishRefresh();

    press(Qt::Key_Escape);
    EXPECT_FALSE(popover->isVisible());
    // Opened again, it starts on the refresh button, unmarked.
    popover->showAt(QRect(100, 0, 24, 24));
    popover->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(popover.get()));
    EXPECT_EQ(QApplication::focusWidget(), refresh);
    EXPECT_FALSE(refresh->showsFocus());
}
