#include "ui/app/SettingsWindowController.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

#include "core/Format.h"
#include "core/L10n.h"
#include "core/Prefs.h"
#include "platform/LoginItem.h"
#include "providers/ProviderRegistry.h"
#include "store/Notifier.h"
#include "store/UsageStore.h"
#include "ui/app/Accessibility.h"
#include "ui/tray/WindowActivation.h"
#include "ui/views/StatusIcons.h"
#include "ui/views/TextScale.h"

namespace {
QString localized(const char* key) { return QString::fromStdString(L10n::t(key)); }

QLabel* makeHint(QWidget* parent, const char* name) {
    auto* hint = new QLabel(parent);
    hint->setObjectName(name);
    hint->setWordWrap(true);
    hint->setFixedWidth(TextScale::length(300));
    QFont font = hint->font();
    font.setPointSizeF(font.pointSizeF() > 2 ? font.pointSizeF() - 2 : font.pointSizeF());
    hint->setFont(font);
    QPalette pal = hint->palette();
    pal.setColor(QPalette::WindowText, StatusIcons::textColor(pal, StatusIcons::kSecondaryAlpha));
    hint->setPalette(pal);
    return hint;
}

QLabel* makeLabel(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    return label;
}

QCheckBox* makeSwitch(QWidget* parent, const char* name) {
    auto* box = new QCheckBox(parent);
    box->setObjectName(name);
    return box;
}
} // namespace

SettingsWindowController::SettingsWindowController(UsageStore& store, std::shared_ptr<Notifier> notifier,
                                                   std::function<void()> checkForUpdate)
    : store_(store), notifier_(std::move(notifier)), checkForUpdate_(std::move(checkForUpdate)) {
    QPointer<SettingsWindowController> self(this);
    languageObserver_ = NotificationCenter::addObserver(NotificationCenter::languageDidChange(), [self] {
        if (self)
            self->relabel();
    });
}

SettingsWindowController::~SettingsWindowController() {
    NotificationCenter::removeObserver(languageObserver_);
    delete window_.data();
}

void SettingsWindowController::buildWindow() {
    Accessibility::install();
    auto* window =
        new QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    window->setObjectName("settingsWindow");

    loginLabel_ = makeLabel(window, "loginLabel");
    loginSwitch_ = makeSwitch(window, "loginSwitch");
    loginHint_ = makeHint(window, "loginHint");
    refreshLabel_ = makeLabel(window, "refreshLabel");
    refreshPopup_ = new QComboBox(window);
    refreshPopup_->setObjectName("refreshPopup");
    // Per provider: its consent switch when it needs one ("<id>Switch"), and whether it is shown
    // ("<id>ShowSwitch").
    providersLabel_ = makeLabel(window, "providersLabel");
    for (const auto& entry : ProviderRegistry::all()) {
        ProviderRows rows;
        rows.id = entry.id;
        if (!entry.consentKey.empty()) {
            rows.consentLabel = makeLabel(window, (entry.id + "Label").c_str());
            rows.consentSwitch = makeSwitch(window, (entry.id + "Switch").c_str());
            rows.consentHint = makeHint(window, (entry.id + "Hint").c_str());
            connect(rows.consentSwitch, &QCheckBox::clicked, this,
                    [this, id = entry.id](bool on) { consentChanged(id, on); });
        }
        rows.showSwitch = makeSwitch(window, (entry.id + "ShowSwitch").c_str());
        rows.showSwitch->setText(QString::fromStdString(entry.displayName));
        connect(rows.showSwitch, &QCheckBox::clicked, this, [this, id = entry.id](bool on) { shownChanged(id, on); });
        providerRows_.push_back(rows);
    }
    notifyLabel_ = makeLabel(window, "notifyLabel");
    notifySwitch_ = makeSwitch(window, "notifySwitch");
    notifyHint_ = makeHint(window, "notifyHint");
    warnLabel_ = makeLabel(window, "warnLabel");
    warnSwitch_ = makeSwitch(window, "warnSwitch");
    warnHint_ = makeHint(window, "warnHint");
    updateLabel_ = makeLabel(window, "updateLabel");
    updateSwitch_ = makeSwitch(window, "updateSwitch");
    updateHint_ = makeHint(window, "updateHint");
    languageLabel_ = makeLabel(window, "languageLabel");
    languagePopup_ = new QComboBox(window);
    languagePopup_->setObjectName("languagePopup");
    // Each name in its own language, never translated.
    for (Language l : L10n::languages())
        languagePopup_->addItem(QString::fromStdString(L10n::nativeName(l)));
    percentLabel_ = makeLabel(window, "percentLabel");
    percentSwitch_ = makeSwitch(window, "percentSwitch");
    aboutLabel_ = makeHint(window, "aboutLabel");
    aboutLabel_->setAlignment(Qt::AlignHCenter);

    // Only user actions count: clicked and activated are not emitted when the state is loaded.
    connect(loginSwitch_, &QCheckBox::clicked, this, &SettingsWindowController::loginChanged);
    connect(refreshPopup_, &QComboBox::activated, this, &SettingsWindowController::refreshIntervalChanged);
    connect(notifySwitch_, &QCheckBox::clicked, this, &SettingsWindowController::notifyChanged);
    connect(warnSwitch_, &QCheckBox::clicked, this, &SettingsWindowController::warnAheadChanged);
    connect(updateSwitch_, &QCheckBox::clicked, this, &SettingsWindowController::autoUpdateChanged);
    connect(languagePopup_, &QComboBox::activated, this, &SettingsWindowController::languageChanged);
    connect(percentSwitch_, &QCheckBox::clicked, this, &SettingsWindowController::percentChanged);

    auto* grid = new QGridLayout;
    grid->setVerticalSpacing(12);
    grid->setHorizontalSpacing(16);
    const auto label = Qt::AlignRight | Qt::AlignVCenter;
    const auto control = Qt::AlignLeft | Qt::AlignVCenter;
    grid->addWidget(loginLabel_, 0, 0, label);
    grid->addWidget(loginSwitch_, 0, 1, control);
    grid->addWidget(loginHint_, 1, 0, 1, 2, control);
    grid->addWidget(refreshLabel_, 2, 0, label);
    grid->addWidget(refreshPopup_, 2, 1, control);
    int row = 3;
    for (const auto& rows : providerRows_) {
        if (!rows.consentSwitch)
            continue;
        grid->addWidget(rows.consentLabel, row, 0, label);
        grid->addWidget(rows.consentSwitch, row++, 1, control);
        grid->addWidget(rows.consentHint, row++, 0, 1, 2, control);
    }
    grid->addWidget(providersLabel_, row, 0, Qt::AlignRight | Qt::AlignTop);
    auto* shown = new QVBoxLayout;
    shown->setSpacing(4);
    for (const auto& rows : providerRows_)
        shown->addWidget(rows.showSwitch);
    grid->addLayout(shown, row++, 1, control);
    grid->addWidget(notifyLabel_, row, 0, label);
    grid->addWidget(notifySwitch_, row++, 1, control);
    grid->addWidget(notifyHint_, row++, 0, 1, 2, control);
    grid->addWidget(warnLabel_, row, 0, label);
    grid->addWidget(warnSwitch_, row++, 1, control);
    grid->addWidget(warnHint_, row++, 0, 1, 2, control);
    grid->addWidget(updateLabel_, row, 0, label);
    grid->addWidget(updateSwitch_, row++, 1, control);
    grid->addWidget(updateHint_, row++, 0, 1, 2, control);
    grid->addWidget(languageLabel_, row, 0, label);
    grid->addWidget(languagePopup_, row++, 1, control);
    grid->addWidget(percentLabel_, row, 0, label);
    grid->addWidget(percentSwitch_, row++, 1, control);
    grid->addWidget(aboutLabel_, row, 0, 1, 2, Qt::AlignHCenter | Qt::AlignVCenter);
    loginHint_->setVisible(false);

    // The window takes the grid's size and grows or shrinks with the login hint row.
    auto* container = new QVBoxLayout(window);
    container->setContentsMargins(24, 24, 24, 24);
    container->setSizeConstraint(QLayout::SetFixedSize);
    container->addLayout(grid);
    container->setAlignment(grid, Qt::AlignHCenter);

    // A label names its control for screen readers (Qt on Linux names a combo box by its value and
    // leaves the label to the relation a buddy makes), and its hint describes it. The login
    // hint is no description: it tells of a failure, and only after one.
    loginLabel_->setBuddy(loginSwitch_);
    refreshLabel_->setBuddy(refreshPopup_);
    for (const auto& rows : providerRows_)
        if (rows.consentLabel)
            rows.consentLabel->setBuddy(rows.consentSwitch);
    notifyLabel_->setBuddy(notifySwitch_);
    warnLabel_->setBuddy(warnSwitch_);
    updateLabel_->setBuddy(updateSwitch_);
    languageLabel_->setBuddy(languagePopup_);
    percentLabel_->setBuddy(percentSwitch_);
    Accessibility::pressButtonsOnEnter(window);
    // The consent rows come before the list of shown providers, though made after its first switch.
    Accessibility::followLayoutOrder(container);

    window_ = window;
    relabel();
}

void SettingsWindowController::relabel() {
    if (window_ == nullptr)
        return;
    window_->setWindowTitle(localized("settings.title"));
    loginLabel_->setText(localized("settings.launchAtLogin"));
    loginHint_->setText(localized("settings.loginHint"));
    refreshLabel_->setText(localized("settings.refreshEvery"));
    for (const auto& rows : providerRows_) {
        const ProviderEntry* entry = ProviderRegistry::find(rows.id);
        if (rows.consentSwitch && entry) {
            rows.consentLabel->setText(localized(entry->consentSettingKey.c_str()));
            rows.consentHint->setText(localized(entry->consentSettingHintKey.c_str()));
        }
    }
    providersLabel_->setText(localized("settings.providers"));
    notifyLabel_->setText(localized("settings.notifyOnReset"));
    notifyHint_->setText(localized("settings.notifyHint"));
    warnLabel_->setText(localized("settings.warnAhead"));
    warnHint_->setText(localized("settings.warnAheadHint"));
    updateLabel_->setText(localized("settings.autoUpdate"));
    updateHint_->setText(localized("settings.autoUpdateHint"));
    languageLabel_->setText(localized("settings.language"));
    percentLabel_->setText(localized("settings.showPercent"));
    aboutLabel_->setText(
        QString::fromStdString(Format::fill(L10n::t("settings.about"), {std::string(GAUGELET_VERSION)})));

    for (QLabel* label : window_->findChildren<QLabel*>()) {
        if (QWidget* control = label->buddy())
            control->setAccessibleName(label->text());
        // A grid of fixed size gives a wrapped label the height of one width too wide, cutting
        // off its last line (more so with a large font): the hints ask for their whole height.
        if (label->wordWrap())
            label->setMinimumHeight(label->heightForWidth(label->width()));
    }
    auto describe = [](QWidget* control, QLabel* hint) { control->setAccessibleDescription(hint->text()); };
    for (const auto& rows : providerRows_) {
        if (rows.consentSwitch)
            describe(rows.consentSwitch, rows.consentHint);
        describe(rows.showSwitch, providersLabel_);
    }
    describe(notifySwitch_, notifyHint_);
    describe(warnSwitch_, warnHint_);
    describe(updateSwitch_, updateHint_);

    const int selected = refreshPopup_->currentIndex();
    refreshPopup_->clear();
    const std::string minutes = L10n::t("settings.minutes");
    for (int choice : kRefreshChoices)
        refreshPopup_->addItem(QString::fromStdString(Format::fill(minutes, {int64_t{choice}})));
    if (selected >= 0 && selected < refreshPopup_->count())
        refreshPopup_->setCurrentIndex(selected);
}

void SettingsWindowController::syncFromState() {
    setHintVisible(false);
    // The platform's status decides, not the preference: the entry may have been removed.
    loginSwitch_->setChecked(LoginItem::isEnabled());

    const int64_t interval = Prefs::integer(Prefs::Keys::refreshIntervalMinutes);
    int index = 1;
    for (size_t i = 0; i < kRefreshChoices.size(); ++i)
        if (kRefreshChoices[i] == interval)
            index = static_cast<int>(i);
    refreshPopup_->setCurrentIndex(index);

    for (const auto& rows : providerRows_) {
        const ProviderEntry* entry = ProviderRegistry::find(rows.id);
        if (rows.consentSwitch && entry)
            rows.consentSwitch->setChecked(Prefs::boolean(entry->consentKey));
        rows.showSwitch->setChecked(ProviderRegistry::isShown(rows.id));
    }
    notifySwitch_->setChecked(Prefs::boolean(Prefs::Keys::notifyOnReset));
    warnSwitch_->setChecked(Prefs::boolean(Prefs::Keys::warnBeforeLimit));
    updateSwitch_->setChecked(Prefs::boolean(Prefs::Keys::autoUpdate));
    percentSwitch_->setChecked(Prefs::boolean(Prefs::Keys::showPercentBesideIcon));

    // A stored value that names no language follows the system, as the interface does.
    const auto stored = Prefs::string(Prefs::Keys::appLanguage);
    const auto chosen = stored ? L10n::languageFromRaw(*stored) : std::nullopt;
    const auto& languages = L10n::languages();
    const auto it = std::find(languages.begin(), languages.end(), chosen.value_or(L10n::detectSystemLanguage()));
    const int language = static_cast<int>(it - languages.begin());
    languagePopup_->setCurrentIndex(language);
}

void SettingsWindowController::show(const QString& activationToken) {
    if (window_ == nullptr)
        buildWindow();
    syncFromState();
    window_->adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = window_->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window_->move(frame.topLeft());
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
    WindowActivation::activate(window_, activationToken);
}

void SettingsWindowController::setHintVisible(bool visible) {
    if (loginHint_ == nullptr || loginHint_->isVisibleTo(window_) == visible)
        return;
    loginHint_->setVisible(visible);
    window_->adjustSize();
}

void SettingsWindowController::loginChanged(bool on) {
    if (LoginItem::set(on)) {
        setHintVisible(false);
        return;
    }
    // After any failure the switch shows what is really registered, whichever way it failed.
    loginSwitch_->setChecked(LoginItem::isEnabled());
    setHintVisible(on);
}

void SettingsWindowController::refreshIntervalChanged(int index) {
    if (index < 0 || index >= static_cast<int>(kRefreshChoices.size()))
        return;
    Prefs::setInteger(Prefs::Keys::refreshIntervalMinutes, kRefreshChoices[static_cast<size_t>(index)]);
    store_.restartTimer();
}

void SettingsWindowController::consentChanged(const std::string& providerID, bool on) {
    const ProviderEntry* entry = ProviderRegistry::find(providerID);
    if (!entry)
        return;
    Prefs::setBool(entry->consentKey, on);
    // Also when a refresh is running, so that the next one asks the endpoint again.
    if (entry->forgetRecentAnswers)
        entry->forgetRecentAnswers();
    store_.refresh(true);
}

void SettingsWindowController::shownChanged(const std::string& providerID, bool on) {
    Prefs::setBool(ProviderRegistry::hiddenKey(providerID), !on);
    // The next refresh asks a shown provider again and drops a hidden one's figures.
    store_.refresh(false);
}

void SettingsWindowController::notifyChanged(bool on) {
    Prefs::setBool(Prefs::Keys::notifyOnReset, on);
    if (notifier_)
        notifier_->requestAuthorizationIfNeeded();
}

void SettingsWindowController::warnAheadChanged(bool on) { Prefs::setBool(Prefs::Keys::warnBeforeLimit, on); }

void SettingsWindowController::autoUpdateChanged(bool on) {
    Prefs::setBool(Prefs::Keys::autoUpdate, on);
    if (Prefs::boolean(Prefs::Keys::autoUpdate) && checkForUpdate_)
        checkForUpdate_();
}

void SettingsWindowController::percentChanged(bool on) {
    Prefs::setBool(Prefs::Keys::showPercentBesideIcon, on);
    NotificationCenter::post(NotificationCenter::trayLabelDidChange());
}

void SettingsWindowController::languageChanged(int index) {
    const auto& languages = L10n::languages();
    if (index >= 0 && index < static_cast<int>(languages.size()))
        L10n::setCurrent(languages[size_t(index)]);
}
