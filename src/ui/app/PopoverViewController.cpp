#include "ui/app/PopoverViewController.h"

#include <algorithm>
#include <set>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "core/Format.h"
#include "core/L10n.h"
#include "core/Prefs.h"
#include "core/RelativeTime.h"
#include "providers/ProviderRegistry.h"
#include "store/UsageStore.h"
#include "ui/app/Accessibility.h"
#include "ui/tray/DesktopClickCatcher.h"
#include "ui/views/ProviderCardView.h"
#include "ui/views/ProviderGlyphs.h"
#include "ui/views/RefreshButton.h"
#include "ui/views/StatusIcons.h"
#include "ui/views/TextScale.h"

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }

} // namespace

PopoverViewController::PopoverViewController(UsageStore& store, QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint), store_(store) {
    Accessibility::install();
    setObjectName(QStringLiteral("popover"));
    // How window lists and desktop tools name the panel, whatever kind of window it is.
    setWindowTitle(QStringLiteral("Gaugelet"));
    setFixedWidth(panelWidth());

    // The content scrolls when it is taller than the room next to the tray icon.
    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->setSizeConstraint(QLayout::SetNoConstraint);
    scroll_ = new QScrollArea;
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setWidgetResizable(true);
    scroll_->viewport()->setAutoFillBackground(false);
    // Tab moves between the buttons inside, never onto the scrolling frame itself.
    scroll_->setFocusPolicy(Qt::NoFocus);
    frame->addWidget(scroll_);

    content_ = new QWidget;
    content_->setObjectName(QStringLiteral("content"));
    root_ = new QVBoxLayout(content_);
    root_->setContentsMargins(16, 16, 16, 14);
    root_->setSpacing(12);
    root_->setSizeConstraint(QLayout::SetNoConstraint);

    auto* titleRow = new QWidget;
    titleRow->setObjectName(QStringLiteral("titleRow"));
    auto* title = new QHBoxLayout(titleRow);
    title->setContentsMargins(0, 0, 0, 0);
    title->setSpacing(8);
    auto* titleLabel = new QLabel(QStringLiteral("Gaugelet"));
    titleLabel->setFont(TextScale::font(13, QFont::DemiBold));
    title->addWidget(titleLabel);
    title->addStretch(1);
    refreshButton_ = new RefreshButton;
    refreshButton_->setObjectName(QStringLiteral("refreshButton"));
    title->addWidget(refreshButton_);
    QObject::connect(refreshButton_, &QAbstractButton::clicked, this, [this] { refreshPressed(); });
    root_->addWidget(titleRow);

    footer_ = new QLabel;
    footer_->setObjectName(QStringLiteral("footer"));
    footer_->setFont(TextScale::font(11));
    footer_->setAlignment(Qt::AlignHCenter);
    footer_->setTextFormat(Qt::PlainText);
    root_->addWidget(footer_);
    scroll_->setWidget(content_);
    content_->setAutoFillBackground(false);
    // Told when the content's layout needs doing again, which is when its height may change.
    content_->installEventFilter(this);
    applyTones();
    Accessibility::pressButtonsOnEnter(this);

    // Callbacks run on the main thread; they are removed before this object goes away.
    observers_.push_back(
        NotificationCenter::addObserver(NotificationCenter::usageDidUpdate(), [this] { renderContent(); }));
    observers_.push_back(
        NotificationCenter::addObserver(NotificationCenter::languageDidChange(), [this] { renderContent(); }));
    observers_.push_back(NotificationCenter::addObserver(NotificationCenter::usageRefreshStateChanged(),
                                                         [this] { refreshStateChanged(); }));

    refreshButton_->setSpinning(store_.isRefreshing());
    renderContent();
}

PopoverViewController::~PopoverViewController() {
    content_->removeEventFilter(this);
    for (auto token : observers_)
        NotificationCenter::removeObserver(token);
}

std::string PopoverViewController::cardKey(const ProviderStatus& status) {
    if (status.accountID.empty())
        return status.providerID;
    return status.providerID + "#" + status.accountID;
}

std::vector<const ProviderStatus*> PopoverViewController::distinctStatuses() const {
    // Two statuses with one key (the same credential reached twice) share one card: the first.
    std::vector<const ProviderStatus*> out;
    std::set<std::string> seen;
    for (const ProviderStatus& s : store_.statuses())
        if (seen.insert(cardKey(s)).second)
            out.push_back(&s);
    return out;
}

void PopoverViewController::syncCards(const std::vector<const ProviderStatus*>& statuses) {
    std::set<std::string> keys;
    for (const ProviderStatus* s : statuses)
        keys.insert(cardKey(*s));

    for (auto it = cards_.begin(); it != cards_.end();) {
        if (keys.count(it->first)) {
            ++it;
            continue;
        }
        root_->removeWidget(it->second);
        it->second->hide();
        it->second->setParent(nullptr);
        it->second->deleteLater();
        it = cards_.erase(it);
    }

    const auto names = store_.providerNames();
    for (size_t i = 0; i < statuses.size(); ++i) {
        const ProviderStatus& s = *statuses[i];
        const std::string key = cardKey(s);
        const int position = int(i) + 1; // after the title row
        auto found = cards_.find(key);
        if (found != cards_.end()) {
            ProviderCardView* card = found->second;
            if (root_->indexOf(card) != position) {
                root_->removeWidget(card);
                root_->insertWidget(position, card);
            }
            continue;
        }
        const auto name = names.find(s.providerID);
        const QString displayName = name != names.end() ? q(name->second) : q(s.providerID);
        auto* card = new ProviderCardView(s.providerID, displayName,
                                          name != names.end() ? ProviderGlyphs::forProvider(s.providerID)
                                                              : ProviderGlyphs::Glyph{});
        card->setReadings(store_.readings());
        QPointer<PopoverViewController> self(this);
        card->onConnect = [self, id = s.providerID] {
            if (self)
                self->grantConsent(id);
        };
        cards_[key] = card;
        root_->insertWidget(position, card);
    }
}

void PopoverViewController::renderContent() {
    const auto statuses = distinctStatuses();
    syncCards(statuses);
    for (const ProviderStatus* s : statuses)
        cards_.at(cardKey(*s))->updateWith(*s);

    if (store_.statuses().empty()) {
        footer_->setText(QString());
    } else {
        TimePoint latest = store_.statuses().front().lastUpdated;
        for (const ProviderStatus& s : store_.statuses())
            latest = std::max(latest, s.lastUpdated);
        footer_->setText(q(Format::fill(L10n::t("popover.lastChecked"), {RelativeTime::lastChecked(latest)})));
    }
    refreshButton_->setToolTip(q(L10n::t("popover.refreshTooltip")));
    refreshButton_->setAccessibleName(refreshButton_->toolTip());
    if (noTray_) {
        noTray_->setText(q(L10n::t("popover.noTray")));
        settingsButton_->setText(q(L10n::t("menu.settings")));
        quitButton_->setText(q(L10n::t("menu.quit")));
    }
    // Readers and Tab go top to bottom: the refresh button, each card's buttons, Settings and Quit
    // (cards are made after the footer and the note, so the order of creation would not do).
    Accessibility::followLayoutOrder(root_);
    // While the panel is open, cards and rows that were just added are shown only on the next
    // turn of the event loop, so measuring now would miss them: the layout request that follows
    // fits the panel (eventFilter). A closed panel is measured at once.
    root_->invalidate();
    if (!isVisible())
        fitToContent();
}

int PopoverViewController::panelWidth() { return TextScale::length(kWidth); }

int PopoverViewController::contentHeight() const {
    return root_->hasHeightForWidth() ? root_->totalHeightForWidth(panelWidth()) : root_->totalSizeHint().height();
}

QRect PopoverViewController::availableArea() const {
    const QRect anchor = anchor_.value_or(QRect());
    QScreen* screen =
        QGuiApplication::screenAt(QPoint(anchor.left() + anchor.width() / 2, anchor.top() + anchor.height() / 2));
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return QRect(0, 0, 1 << 14, 1 << 14);
    return workArea ? workArea(screen->availableGeometry()) : screen->availableGeometry();
}

void PopoverViewController::fitToContent() {
    root_->activate();
    const QSize wanted(panelWidth(), contentHeight());
    if (!isVisible() || !anchor_) {
        if (size() != wanted)
            resize(wanted);
        return;
    }
    const QRect geometry = PopoverAnchor::place(*anchor_, availableArea(), wanted, side_).geometry;
    if (geometry != this->geometry())
        applyGeometry(geometry);
}

void PopoverViewController::applyGeometry(const QRect& geometry) {
    if (windowMode_) {
        // Minimum and maximum size alike: tiling compositors float a window of a fixed size.
        setFixedSize(geometry.size());
        move(geometry.topLeft());
    } else {
        setGeometry(geometry);
    }
    if (onPlaced && isVisible())
        onPlaced(geometry);
}

void PopoverViewController::showNoTrayNote() {
    if (noTray_)
        return;
    noTray_ = new QLabel;
    noTray_->setObjectName(QStringLiteral("noTrayNote"));
    noTray_->setFont(TextScale::font(11));
    noTray_->setWordWrap(true);
    noTray_->setTextFormat(Qt::PlainText);
    auto* buttons = new QWidget;
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    settingsButton_ = new QPushButton;
    settingsButton_->setObjectName(QStringLiteral("settingsButton"));
    quitButton_ = new QPushButton;
    quitButton_->setObjectName(QStringLiteral("quitButton"));
    row->addWidget(settingsButton_);
    row->addStretch(1);
    row->addWidget(quitButton_);
    QObject::connect(settingsButton_, &QPushButton::clicked, this, [this] {
        if (onOpenSettings)
            onOpenSettings();
    });
    QObject::connect(quitButton_, &QPushButton::clicked, qApp, &QCoreApplication::quit);
    // Above the footer, below the cards.
    const int at = root_->indexOf(footer_);
    root_->insertWidget(at, noTray_);
    root_->insertWidget(at + 1, buttons);
    renderContent();
}

void PopoverViewController::useWindowMode(bool framed) {
    windowMode_ = true;
    closeOnDeactivate_ = !framed;
    // A dialog rather than a utility window: desktops give a new dialog the focus.
    setWindowFlags(framed ? Qt::Window : Qt::Dialog | Qt::FramelessWindowHint);
}

void PopoverViewController::catchDesktopClicks() {
    if (!catcher_)
        catcher_ = std::make_unique<DesktopClickCatcher>([this] { close(); });
}

bool PopoverViewController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == content_ && event->type() == QEvent::LayoutRequest)
        fitToContent();
    return QWidget::eventFilter(watched, event);
}

void PopoverViewController::refreshStateChanged() { refreshButton_->setSpinning(store_.isRefreshing()); }

void PopoverViewController::refreshPressed() { store_.refresh(true); }

void PopoverViewController::grantConsent(const std::string& providerID) {
    const ProviderEntry* entry = ProviderRegistry::find(providerID);
    if (!entry || entry->consentKey.empty())
        return;
    Prefs::setBool(entry->consentKey, true);
    store_.refresh(true);
}

std::vector<ProviderCardView*> PopoverViewController::cardsInOrder() const {
    std::vector<ProviderCardView*> out;
    for (int i = 0; i < root_->count(); ++i)
        if (auto* card = dynamic_cast<ProviderCardView*>(root_->itemAt(i)->widget()))
            out.push_back(card);
    return out;
}

void PopoverViewController::showAt(const QRect& anchor) {
    const bool anchored = anchor.isValid() && !anchor.isEmpty();
    anchor_ = anchored ? anchor : QRect(QCursor::pos(), QSize(0, 0));
    root_->activate();
    const PopoverAnchor::Placement place =
        PopoverAnchor::place(*anchor_, availableArea(), QSize(panelWidth(), contentHeight()));
    side_ = place.side;
    applyGeometry(place.geometry);
    wasActive_ = false;
    closedOnFocusLoss_ = false;
    closing_ = false;
    // Under the panel, so shown first; it never takes the focus.
    if (catcher_)
        catcher_->cover();
    // The keyboard starts on the first button, unmarked until it moves the focus itself.
    setAttribute(Qt::WA_KeyboardFocusChange, false);
    refreshButton_->setFocus(Qt::PopupFocusReason);
    show();
    if (!focusFromCompositor_) {
        raise();
        activateWindow();
    }
    if (onPlaced)
        onPlaced(place.geometry);
}

void PopoverViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!countdownTimer_) {
        countdownTimer_ = new QTimer(this);
        countdownTimer_->setInterval(kRenderSeconds * 1000);
        QObject::connect(countdownTimer_, &QTimer::timeout, this, [this] { renderContent(); });
        countdownTimer_->start();
    }
    if (!openRefreshTimer_) {
        openRefreshTimer_ = new QTimer(this);
        openRefreshTimer_->setInterval(kRefreshSeconds * 1000);
        QObject::connect(openRefreshTimer_, &QTimer::timeout, this, [this] { store_.refresh(false); });
        openRefreshTimer_->start();
    }
}

void PopoverViewController::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (catcher_)
        catcher_->hide();
    delete countdownTimer_;
    countdownTimer_ = nullptr;
    delete openRefreshTimer_;
    openRefreshTimer_ = nullptr;
    emit closed();
}

void PopoverViewController::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PopoverViewController::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        applyTones();
    if (event->type() == QEvent::ActivationChange && closeOnDeactivate_) {
        if (isActiveWindow())
            wasActive_ = true;
        else if (wasActive_ && isVisible() && !closing_) {
            closedOnFocusLoss_ = true;
            close();
        }
    }
}

void PopoverViewController::closeEvent(QCloseEvent* event) {
    closing_ = true;
    QWidget::closeEvent(event);
}

void PopoverViewController::applyTones() {
    QPalette pal = footer_->palette();
    pal.setColor(QPalette::WindowText, StatusIcons::textColor(palette(), StatusIcons::kTertiaryAlpha));
    footer_->setPalette(pal);
}
