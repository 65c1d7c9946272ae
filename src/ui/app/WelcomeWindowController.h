#pragma once
#include <functional>
#include <utility>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QRadioButton>
#include <QWidget>

#include "core/L10n.h"

// The first-run window: logo, greeting and the choice of interface language. Its texts are
// in the system's language; the choice is stored only when the user confirms, and then
// onComplete runs once.
class WelcomeWindowController : public QObject {
    Q_OBJECT
public:
    explicit WelcomeWindowController(std::function<void()> onComplete);
    ~WelcomeWindowController() override;

    // Builds the window, centres it and brings it to the front.
    void show();
    // The window while it is shown, else null.
    QWidget* window() const { return window_; }

private:
    void continuePressed();
    QString welcomeBilingual(const char* key, Language language) const;

    QPointer<QWidget> window_;
    std::vector<std::pair<Language, QPointer<QRadioButton>>> radios_;
    std::function<void()> onComplete_;
    bool completed_ = false;
};
