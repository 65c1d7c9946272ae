#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QWidget>
#include <string>
#include <vector>

#include "WidgetTestSupport.h"
#include "core/L10n.h"
#include "core/Prefs.h"
#include "support/TempHome.h"
#include "ui/app/WelcomeWindowController.h"

namespace {
class WelcomeWindowTest : public ::testing::Test {
protected:
    TempHome home;
    int completions = 0;
    std::unique_ptr<WelcomeWindowController> welcome;

    void SetUp() override {
        ensureQtApp();
        for (const char* v : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"})
            home.setEnv(v, std::nullopt);
        Prefs::registerDefaults();
    }
    void open(const char* lang) {
        home.setEnv("LANG", lang);
        welcome = std::make_unique<WelcomeWindowController>([this] {
            ++completions;
            // The language is stored before the application starts.
            EXPECT_TRUE(Prefs::contains(Prefs::Keys::appLanguage));
        });
        welcome->show();
        ASSERT_NE(welcome->window(), nullptr);
    }
    template <typename T>
    T* find(const char* name) {
        T* w = welcome->window()->findChild<T*>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    std::string text(const char* name) { return find<QLabel>(name)->text().toStdString(); }
    void TearDown() override {
        welcome.reset();
        runDeferredDeletes();
    }
};

TEST_F(WelcomeWindowTest, SpeaksTheSystemLanguageWithoutStoringItAndReturnConfirmsTheChoice) {
    open("pt_BR.UTF-8");
    QWidget* window = welcome->window();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(text("title"), "Bem-vindo ao Gaugelet");
    EXPECT_EQ(text("hint"), "Seu uso do ChatGPT e do Claude, direto na bandeja do sistema.");
    EXPECT_EQ(text("question"), "Escolha seu idioma");
    EXPECT_EQ(find<QPushButton>("continueButton")->text().toStdString(), "Continuar");
    EXPECT_TRUE(find<QRadioButton>("ptRadio")->isChecked());
    EXPECT_FALSE(Prefs::contains(Prefs::Keys::appLanguage));

    // The window cannot be closed except by confirming.
    window->close();
    EXPECT_TRUE(window->isVisible());

    find<QRadioButton>("enRadio")->click();
    EXPECT_FALSE(find<QRadioButton>("ptRadio")->isChecked());
    EXPECT_EQ(text("title"), "Bem-vindo ao Gaugelet");
    EXPECT_FALSE(Prefs::contains(Prefs::Keys::appLanguage));
    EXPECT_EQ(completions, 0);

    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window, Qt::Key_Return);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(Prefs::string(Prefs::Keys::appLanguage), "en");
    EXPECT_EQ(L10n::current(), Language::en);
    EXPECT_EQ(welcome->window(), nullptr);
    EXPECT_FALSE(window->isVisible());
}

// Spanish and German speak their own language; any other language gets English. Every language
// is offered, each named in itself, in the settings menu's order.
TEST_F(WelcomeWindowTest, EachSystemLanguageIsSpokenOrEnglishAndContinueRunsOnce) {
    struct Case {
        const char* lang;
        const char* title;
        const char* question;
        const char* checked;
    };
    const Case cases[] = {
        {"es_ES.UTF-8", "Bienvenido a Gaugelet", "Elige tu idioma", "esRadio"},
        {"de_DE.UTF-8", "Willkommen bei Gaugelet", "W\u00e4hlen Sie Ihre Sprache", "deRadio"},
        {"fr_FR.UTF-8", "Welcome to Gaugelet", "Choose your language", "enRadio"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lang);
        open(c.lang);
        EXPECT_EQ(text("title"), c.title);
        EXPECT_EQ(text("question"), c.question);
        EXPECT_TRUE(find<QRadioButton>(c.checked)->isChecked());
        // Every line of the wrapped hint is shown.
        QLabel* hint = find<QLabel>("hint");
        EXPECT_GE(hint->height(), hint->heightForWidth(hint->width()));
        const auto radios = welcome->window()->findChildren<QRadioButton*>();
        std::vector<std::string> names;
        for (QRadioButton* r : radios)
            names.push_back(r->text().toStdString());
        EXPECT_EQ(names, (std::vector<std::string>{"Portugu\u00eas (Brasil)", "English", "Espa\u00f1ol", "Deutsch"}));
    }
    EXPECT_EQ(text("hint"), "Your ChatGPT and Claude usage, right in the system tray.");
    EXPECT_EQ(find<QPushButton>("continueButton")->text().toStdString(), "Continue");
    QPushButton* button = find<QPushButton>("continueButton");
    find<QRadioButton>("deRadio")->click();
    button->click();
    button->click();
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(Prefs::string(Prefs::Keys::appLanguage), "de");
    EXPECT_EQ(L10n::current(), Language::de);
}
} // namespace
