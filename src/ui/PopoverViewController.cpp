#include "ui/PopoverViewController.h"

#include <algorithm>
#include <set>

#include <QCursor>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "core/Format.h"
#include "core/L10n.h"
#include "core/Prefs.h"
#include "core/RelativeTime.h"
#include "store/UsageStore.h"
#include "ui/ProviderCardView.h"
#include "ui/ProviderGlyphs.h"
#include "ui/RefreshButton.h"
#include "ui/StatusIcons.h"

namespace {
constexpr int kAnchorGap = 4;

QString q(const std::string &s) {
    return QString::fromStdString(s);
}

QFont sizedFont(int pixels, QFont::Weight weight = QFont::Normal) {
    QFont f;
    f.setPixelSize(pixels);
    f.setWeight(weight);
    return f;
}
} // namespace

PopoverViewController::PopoverViewController(UsageStore &store, QWidget *parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint), store_(store) {
    setObjectName(QStringLiteral("popover"));
    setFixedWidth(kWidth);

    root_ = new QVBoxLayout(this);
    root_->setContentsMargins(16, 16, 16, 14);
    root_->setSpacing(12);
    root_->setSizeConstraint(QLayout::SetNoConstraint);

    auto *titleRow = new QWidget;
    titleRow->setObjectName(QStringLiteral("titleRow"));
    auto *title = new QHBoxLayout(titleRow);
    title->setContentsMargins(0, 0, 0, 0);
    title->setSpacing(8);
    auto *titleLabel = new QLabel(QStringLiteral("Gaugelet"));
    titleLabel->setFont(sizedFont(13, QFont::DemiBold));
    title->addWidget(titleLabel);
    title->addStretch(1);
    refreshButton_ = new RefreshButton;
    refreshButton_->setObjectName(QStringLiteral("refreshButton"));
    title->addWidget(refreshButton_);
    QObject::connect(refreshButton_, &QAbstractButton::clicked, this, [this] { refreshPressed(); });
    root_->addWidget(titleRow);

    footer_ = new QLabel;
    footer_->setObjectName(QStringLiteral("footer"));
    footer_->setFont(sizedFont(11));
    footer_->setAlignment(Qt::AlignHCenter);
    footer_->setTextFormat(Qt::PlainText);
    root_->addWidget(footer_);
    applyTones();

    // Callbacks run on the main thread; they are removed before this object goes away.
    observers_.push_back(
        NotificationCenter::addObserver(NotificationCenter::usageDidUpdate(), [this] { renderContent(); }));
    observers_.push_back(NotificationCenter::addObserver(NotificationCenter::languageDidChange(),
                                                         [this] { renderContent(); }));
    observers_.push_back(NotificationCenter::addObserver(NotificationCenter::usageRefreshStateChanged(),
                                                         [this] { refreshStateChanged(); }));

    refreshButton_->setSpinning(store_.isRefreshing());
    renderContent();
}

PopoverViewController::~PopoverViewController() {
    for (auto token : observers_)
        NotificationCenter::removeObserver(token);
}

std::string PopoverViewController::cardKey(const ProviderStatus &status) {
    if (status.accountID.empty())
        return status.providerID;
    return status.providerID + "#" + status.accountID;
}

std::vector<const ProviderStatus *> PopoverViewController::distinctStatuses() const {
    // Two statuses with one key (the same credential reached twice) share one card: the first.
    std::vector<const ProviderStatus *> out;
    std::set<std::string> seen;
    for (const ProviderStatus &s : store_.statuses())
        if (seen.insert(cardKey(s)).second)
            out.push_back(&s);
    return out;
}

void PopoverViewController::syncCards(const std::vector<const ProviderStatus *> &statuses) {
    std::set<std::string> keys;
    for (const ProviderStatus *s : statuses)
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
        const ProviderStatus &s = *statuses[i];
        const std::string key = cardKey(s);
        const int position = int(i) + 1; // after the title row
        auto found = cards_.find(key);
        if (found != cards_.end()) {
            ProviderCardView *card = found->second;
            if (root_->indexOf(card) != position) {
                root_->removeWidget(card);
                root_->insertWidget(position, card);
            }
            continue;
        }
        const auto name = names.find(s.providerID);
        const QString displayName = name != names.end() ? q(name->second) : q(s.providerID);
        auto *card = new ProviderCardView(s.providerID, displayName,
                                          name != names.end() ? ProviderGlyphs::forProvider(s.providerID)
                                                              : ProviderGlyphs::Glyph{});
        QPointer<PopoverViewController> self(this);
        card->onConnect = [self] {
            if (self)
                self->grantConsent();
        };
        cards_[key] = card;
        root_->insertWidget(position, card);
    }
}

void PopoverViewController::renderContent() {
    const auto statuses = distinctStatuses();
    syncCards(statuses);
    for (const ProviderStatus *s : statuses)
        cards_.at(cardKey(*s))->updateWith(*s);

    if (store_.statuses().empty()) {
        footer_->setText(QString());
    } else {
        TimePoint latest = store_.statuses().front().lastUpdated;
        for (const ProviderStatus &s : store_.statuses())
            latest = std::max(latest, s.lastUpdated);
        footer_->setText(
            q(Format::fill(L10n::t("popover.lastChecked"), {RelativeTime::lastChecked(latest)})));
    }
    refreshButton_->setToolTip(q(L10n::t("popover.refreshTooltip")));
    fitHeight();
}

void PopoverViewController::fitHeight() {
    root_->invalidate();
    root_->activate();
    const int height =
        root_->hasHeightForWidth() ? root_->totalHeightForWidth(kWidth) : root_->totalSizeHint().height();
    resize(kWidth, height);
}

void PopoverViewController::refreshStateChanged() {
    refreshButton_->setSpinning(store_.isRefreshing());
}

void PopoverViewController::refreshPressed() {
    store_.refresh(true);
}

void PopoverViewController::grantConsent() {
    Prefs::setBool(Prefs::Keys::claudeKeychainConsent, true);
    store_.refresh(true);
}

std::vector<ProviderCardView *> PopoverViewController::cardsInOrder() const {
    std::vector<ProviderCardView *> out;
    for (int i = 0; i < root_->count(); ++i)
        if (auto *card = dynamic_cast<ProviderCardView *>(root_->itemAt(i)->widget()))
            out.push_back(card);
    return out;
}

void PopoverViewController::showAt(const QRect &anchor) {
    const bool anchored = anchor.isValid() && !anchor.isEmpty();
    const QPoint reference =
        anchored ? QPoint(anchor.left() + anchor.width() / 2, anchor.top() + anchor.height() / 2)
                 : QCursor::pos();
    QScreen *screen = QGuiApplication::screenAt(reference);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect avail = screen ? screen->availableGeometry() : QRect(0, 0, 1 << 14, 1 << 14);

    fitHeight();
    const QSize size = this->size();
    const int top = anchored ? anchor.top() : reference.y();
    const int bottom = anchored ? anchor.bottom() + 1 : reference.y();
    int x = reference.x() - size.width() / 2;
    int y = bottom + kAnchorGap;
    // A panel at the bottom of the screen: open upwards.
    if (y + size.height() > avail.bottom() + 1 && top - kAnchorGap - size.height() >= avail.top())
        y = top - kAnchorGap - size.height();
    x = std::clamp(x, avail.left(), std::max(avail.left(), avail.right() + 1 - size.width()));
    y = std::clamp(y, avail.top(), std::max(avail.top(), avail.bottom() + 1 - size.height()));
    move(x, y);
    show();
    raise();
    activateWindow();
}

void PopoverViewController::showEvent(QShowEvent *event) {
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

void PopoverViewController::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    delete countdownTimer_;
    countdownTimer_ = nullptr;
    delete openRefreshTimer_;
    openRefreshTimer_ = nullptr;
    emit closed();
}

void PopoverViewController::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PopoverViewController::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        applyTones();
}

void PopoverViewController::applyTones() {
    QPalette pal = footer_->palette();
    pal.setColor(QPalette::WindowText, StatusIcons::labelColor(palette(), StatusIcons::kTertiaryAlpha));
    footer_->setPalette(pal);
}
