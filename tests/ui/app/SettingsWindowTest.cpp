#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <filesystem>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QWidget>

#include "WidgetTestSupport.h"
#include "core/L10n.h"
#include "core/Prefs.h"
#include "platform/LoginItem.h"
#include "platform/MainQueue.h"
#include "platform/NotificationBackend.h"
#include "store/Notifier.h"
#include "store/UsageStore.h"
#include "support/TempHome.h"
#include "ui/app/SettingsWindowController.h"

namespace fs = std::filesystem;

namespace {
class OneStatusProvider : public UsageProvider {
public:
    std::string id() const override { return "codex"; }
    std::string displayName() const override { return "ChatGPT \u00B7 Codex"; }
    std::vector<ProviderStatus> fetchAll() override {
        ProviderStatus s;
        s.providerID = "codex";
        return {s};
    }
    void forgetRecentAnswers() override { ++forgets; }
    std::atomic<int> forgets{0};
};

class CountingNotifications : public NotificationBackend {
public:
    int requests = 0;
    bool available() override { return true; }
    void requestAuthorization(std::function<void(bool)> completion) override {
        ++requests;
        completion(false);
    }
    void post(const std::string&, const std::string&, const std::string&) override {}
    void flush() override {}
};

class NoTimer : public RepeatingTimer {};

class SettingsWindowTest : public ::testing::Test {
protected:
    TempHome home;
    fs::path xdg = home.path() / "xdg";
    std::shared_ptr<LoopMainQueue> queue = std::make_shared<LoopMainQueue>();
    std::shared_ptr<CountingNotifications> notifications = std::make_shared<CountingNotifications>();
    std::vector<std::chrono::seconds> timerIntervals;
    std::shared_ptr<OneStatusProvider> provider = std::make_shared<OneStatusProvider>();
    int updateChecks = 0;
    std::unique_ptr<UsageStore> store;
    std::unique_ptr<SettingsWindowController> settings;

    void SetUp() override {
        ensureQtApp();
        home.setEnv("XDG_CONFIG_HOME", xdg.string());
        home.setEnv("LANG", "C.UTF-8");
        for (const char* v : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"})
            home.setEnv(v, std::nullopt);
        Prefs::registerDefaults();
        UsageStore::Services services;
        services.mainQueue = queue;
        services.timers = [this](std::chrono::seconds interval, std::chrono::seconds, std::function<void()>) {
            timerIntervals.push_back(interval);
            return std::unique_ptr<RepeatingTimer>(std::make_unique<NoTimer>());
        };
        services.notifier = std::make_shared<Notifier>(notifications, nullptr);
        store = std::make_unique<UsageStore>(std::vector<std::shared_ptr<UsageProvider>>{provider}, services);
        settings = std::make_unique<SettingsWindowController>(*store, services.notifier, [this] { ++updateChecks; });
    }
    void TearDown() override {
        // Let a refresh that a control started finish before the store goes away.
        for (int i = 0; store->isRefreshing() && i < 100; ++i)
            queue->runNext(std::chrono::milliseconds(50));
        settings.reset();
        store.reset();
    }

    template <typename T>
    T* find(const char* name) {
        T* w = settings->window()->findChild<T*>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // What a user's choice in a pop-up menu does: select the item, then the menu reports it.
    static void choose(QComboBox* box, int index) {
        box->setCurrentIndex(index);
        emit box->activated(index);
    }
    bool hintShown() { return find<QLabel>("loginHint")->isVisibleTo(settings->window()); }
    // The texts of the login switch, its hint, the credential hint and the notification hint.
    std::vector<std::string> labels() {
        std::vector<std::string> out;
        for (const char* name : {"loginLabel", "loginHint", "claudeHint", "notifyHint"})
            out.push_back(find<QLabel>(name)->text().toStdString());
        return out;
    }
};

TEST_F(SettingsWindowTest, EachControlWritesItsPreferenceAndDoesWhatTheValueNeeds) {
    settings->show();
    ASSERT_NE(settings->window(), nullptr);
    EXPECT_TRUE(settings->window()->isVisible());

    const size_t timersBefore = timerIntervals.size();
    choose(find<QComboBox>("refreshPopup"), 3);
    EXPECT_EQ(Prefs::integer(Prefs::Keys::refreshIntervalMinutes), 60);
    ASSERT_EQ(timerIntervals.size(), timersBefore + 1);
    EXPECT_EQ(timerIntervals.back(), std::chrono::seconds(3600));

    find<QCheckBox>("claudeSwitch")->click();
    EXPECT_TRUE(Prefs::boolean(Prefs::Keys::claudeKeychainConsent));
    EXPECT_TRUE(store->isRefreshing());
    EXPECT_EQ(provider->forgets, 1);
    while (store->isRefreshing())
        ASSERT_TRUE(queue->runNext(std::chrono::seconds(5)));
    // Turning it off asks again too, so the status without the credential shows at once.
    find<QCheckBox>("claudeSwitch")->click();
    EXPECT_FALSE(Prefs::boolean(Prefs::Keys::claudeKeychainConsent));
    EXPECT_EQ(provider->forgets, 2);

    ASSERT_FALSE(Prefs::boolean(Prefs::Keys::notifyOnReset));
    find<QCheckBox>("notifySwitch")->click();
    EXPECT_TRUE(Prefs::boolean(Prefs::Keys::notifyOnReset));
    EXPECT_EQ(notifications->requests, 1);
    find<QCheckBox>("notifySwitch")->click();
    EXPECT_FALSE(Prefs::boolean(Prefs::Keys::notifyOnReset));
    EXPECT_EQ(notifications->requests, 1);

    // Off by default; on and off again.
    ASSERT_FALSE(find<QCheckBox>("warnSwitch")->isChecked());
    find<QCheckBox>("warnSwitch")->click();
    EXPECT_TRUE(Prefs::boolean(Prefs::Keys::warnBeforeLimit));
    find<QCheckBox>("warnSwitch")->click();
    EXPECT_FALSE(Prefs::boolean(Prefs::Keys::warnBeforeLimit));

    ASSERT_TRUE(find<QCheckBox>("updateSwitch")->isChecked());
    find<QCheckBox>("updateSwitch")->click();
    EXPECT_FALSE(Prefs::boolean(Prefs::Keys::autoUpdate));
    EXPECT_EQ(updateChecks, 0);
    find<QCheckBox>("updateSwitch")->click();
    EXPECT_TRUE(Prefs::boolean(Prefs::Keys::autoUpdate));
    EXPECT_EQ(updateChecks, 1);

    choose(find<QComboBox>("languagePopup"), 0);
    EXPECT_EQ(Prefs::string(Prefs::Keys::appLanguage), "pt-BR");
    choose(find<QComboBox>("languagePopup"), 1);
    EXPECT_EQ(Prefs::string(Prefs::Keys::appLanguage), "en");
    choose(find<QComboBox>("languagePopup"), 2);
    EXPECT_EQ(Prefs::string(Prefs::Keys::appLanguage), "es");
    EXPECT_EQ(settings->window()->windowTitle().toStdString(), "Ajustes de Gaugelet");
    choose(find<QComboBox>("languagePopup"), 3);
    EXPECT_EQ(Prefs::string(Prefs::Keys::appLanguage), "de");
    EXPECT_EQ(settings->window()->windowTitle().toStdString(), "Gaugelet-Einstellungen");
}

TEST_F(SettingsWindowTest, AnIntervalOutsideTheChoicesShowsFifteenUntilOneIsChosen) {
    ASSERT_TRUE(Prefs::setInteger(Prefs::Keys::refreshIntervalMinutes, 10));
    settings->show();
    auto* popup = find<QComboBox>("refreshPopup");
    EXPECT_EQ(popup->currentIndex(), 1);
    EXPECT_EQ(Prefs::integer(Prefs::Keys::refreshIntervalMinutes), 10);
    choose(popup, 1);
    EXPECT_EQ(Prefs::integer(Prefs::Keys::refreshIntervalMinutes), 15);
}

TEST_F(SettingsWindowTest, ALanguageChangeRelabelsTheOpenWindowAndKeepsTheInterval) {
    ASSERT_TRUE(Prefs::setInteger(Prefs::Keys::refreshIntervalMinutes, 30));
    settings->show();
    // No stored language and an English system: English is selected.
    EXPECT_EQ(find<QComboBox>("languagePopup")->currentIndex(), 1);
    EXPECT_EQ(settings->window()->windowTitle().toStdString(), "Gaugelet Settings");
    EXPECT_EQ(labels(), (std::vector<std::string>{
                            "Launch at login",
                            "Could not add Gaugelet to the programs your session starts. Check that the autostart "
                            "folder (~/.config/autostart) can be written.",
                            "Optional: reads Claude Code's saved login to show exact limits and reset times. If the "
                            "keyring is locked, your desktop will ask for its password.",
                            "Plays a short sound and notifies you when a spent limit rolls over.",
                        }));
    EXPECT_EQ(find<QLabel>("warnLabel")->text().toStdString(), "Warn when a limit will run out before it resets");
    // The version and the licence, below the settings.
    EXPECT_EQ(find<QLabel>("aboutLabel")->text().toStdString(),
              std::string("Gaugelet ") + GAUGELET_VERSION + " \u00B7 MIT License");
    EXPECT_TRUE(find<QLabel>("aboutLabel")->isVisibleTo(settings->window()));

    L10n::setCurrent(Language::pt);
    EXPECT_EQ(find<QLabel>("aboutLabel")->text().toStdString(),
              std::string("Gaugelet ") + GAUGELET_VERSION + " \u00B7 Licen\u00E7a MIT");
    EXPECT_EQ(settings->window()->windowTitle().toStdString(), "Ajustes do Gaugelet");
    EXPECT_EQ(labels(), (std::vector<std::string>{
                            "Iniciar ao entrar na sess\u00e3o",
                            "N\u00e3o foi poss\u00edvel incluir o Gaugelet nos programas que a sess\u00e3o inicia. "
                            "Verifique se a pasta de in\u00edcio autom\u00e1tico (~/.config/autostart) permite "
                            "grava\u00e7\u00e3o.",
                            "Opcional: l\u00ea o login salvo do Claude Code para mostrar limites e hor\u00e1rios "
                            "exatos. Se o chaveiro estiver bloqueado, a \u00e1rea de trabalho vai pedir a senha dele.",
                            "Toca um som curto e avisa quando um limite esgotado volta ao zero.",
                        }));
    EXPECT_EQ(find<QLabel>("warnLabel")->text().toStdString(), "Avisar quando um limite for acabar antes de resetar");
    auto* popup = find<QComboBox>("refreshPopup");
    ASSERT_EQ(popup->count(), 4);
    EXPECT_EQ(popup->currentIndex(), 2);
    EXPECT_EQ(popup->itemText(3).toStdString(), "60 min");
}

TEST_F(SettingsWindowTest, TheSystemLanguageIsSelectedWhenNoLanguageIsStored) {
    // Every language in the one list, each named in itself.
    settings->show();
    auto* popup = find<QComboBox>("languagePopup");
    std::vector<std::string> names;
    for (int i = 0; i < popup->count(); ++i)
        names.push_back(popup->itemText(i).toStdString());
    EXPECT_EQ(names, (std::vector<std::string>{"Portugu\u00eas (Brasil)", "English", "Espa\u00f1ol", "Deutsch"}));
    for (const auto& [lang, index] :
         {std::pair{"pt_BR.UTF-8", 0}, {"es_MX.UTF-8", 2}, {"de_CH.UTF-8", 3}, {"fr_FR.UTF-8", 1}}) {
        SCOPED_TRACE(lang);
        home.setEnv("LANG", lang);
        settings->show();
        EXPECT_EQ(find<QComboBox>("languagePopup")->currentIndex(), index);
    }
    EXPECT_FALSE(Prefs::contains(Prefs::Keys::appLanguage));
}

TEST_F(SettingsWindowTest, LoginSwitchFollowsTheRealEntryAndShowsTheHintOnlyAfterAFailedSwitchOn) {
    const fs::path autostart = xdg / "autostart";
    // The preference says on, but there is no entry: the switch shows what is registered.
    ASSERT_TRUE(Prefs::setBool(Prefs::Keys::launchAtLogin, true));
    settings->show();
    auto* loginSwitch = find<QCheckBox>("loginSwitch");
    EXPECT_FALSE(loginSwitch->isChecked());
    EXPECT_FALSE(hintShown());
    const int plainHeight = settings->window()->height();

    // Registration refused: a plain file stands where the autostart folder belongs.
    home.write("xdg/autostart", "x");
    testing::internal::CaptureStderr();
    loginSwitch->click();
    EXPECT_NE(testing::internal::GetCapturedStderr().find("LoginItem: register failed: "), std::string::npos);
    EXPECT_FALSE(loginSwitch->isChecked());
    EXPECT_TRUE(hintShown());
    QApplication::processEvents();
    EXPECT_GT(settings->window()->height(), plainHeight);

    fs::remove(autostart);
    loginSwitch->click();
    EXPECT_TRUE(loginSwitch->isChecked());
    EXPECT_FALSE(hintShown());
    EXPECT_TRUE(LoginItem::isEnabled());
    EXPECT_TRUE(Prefs::boolean(Prefs::Keys::launchAtLogin));
    QApplication::processEvents();
    EXPECT_EQ(settings->window()->height(), plainHeight);

    loginSwitch->click();
    EXPECT_FALSE(fs::exists(autostart / "gaugelet.desktop"));
    EXPECT_FALSE(Prefs::boolean(Prefs::Keys::launchAtLogin));
    EXPECT_FALSE(hintShown());

    // An entry made elsewhere shows as on at the next show(), whatever the preference says.
    ASSERT_TRUE(LoginItem::set(true));
    ASSERT_TRUE(Prefs::setBool(Prefs::Keys::launchAtLogin, false));
    settings->window()->close();
    settings->show();
    EXPECT_TRUE(loginSwitch->isChecked());
}

TEST_F(SettingsWindowTest, AFailedChangeLeavesTheSwitchOnTheRealStatus) {
    ASSERT_TRUE(LoginItem::set(true));
    settings->show();
    auto* loginSwitch = find<QCheckBox>("loginSwitch");
    ASSERT_TRUE(loginSwitch->isChecked());
    // The switch went stale (off while the entry exists), and rewriting the entry fails: a
    // file-size limit of zero makes every write fail while the old entry stays in place.
    loginSwitch->setChecked(false);
    struct rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit none = old;
    none.rlim_cur = 0;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &none), 0);
    loginSwitch->click();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);

    // The hint tells that the switch-on failed; the switch tells what is registered.
    EXPECT_TRUE(hintShown());
    EXPECT_TRUE(LoginItem::isEnabled());
    EXPECT_TRUE(loginSwitch->isChecked());
}
} // namespace
