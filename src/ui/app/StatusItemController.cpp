#include "ui/app/StatusItemController.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QFont>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMouseEvent>
#include <QPixmapCache>

#include "core/Heap.h"
#include "core/L10n.h"
#include "core/Prefs.h"
#include "core/UsageSummary.h"
#include "platform/NotificationBackend.h"
#include "store/UsageStore.h"
#include "ui/app/PopoverViewController.h"
#include "ui/tray/StatusNotifierItem.h"
#include "ui/tray/TrayPresence.h"
#include "ui/tray/WindowActivation.h"
#include "ui/views/ProviderGlyphs.h"
#include "ui/views/StatusIcons.h"

namespace {
QString localized(const char* key) { return QString::fromStdString(L10n::t(key)); }

// A click on the icon that takes the focus from an open popover closes it first; the click
// itself, arriving this soon after, must not open it again.
constexpr std::chrono::milliseconds kReopenGuard{400};
// sway maps a new window a few frames after it is shown, later on a busy machine.
constexpr std::chrono::milliseconds kPlaceRetry{40};
constexpr int kPlaceAttempts = 100;
} // namespace

StatusItemController::StatusItemController(UsageStore& store, std::chrono::milliseconds keepPopover)
    : store_(store), menu_(std::make_unique<QMenu>()), host_(TrayHost::current()) {
    // An idle tray application need not hold the popover between the rare times it is opened.
    releasePopover_.setSingleShot(true);
    releasePopover_.setInterval(keepPopover);
    connect(&releasePopover_, &QTimer::timeout, this, [this] {
        if (!popoverVisible_->load())
            dropPopover();
    });

    placeTimer_.setInterval(kPlaceRetry);
    connect(&placeTimer_, &QTimer::timeout, this, [this] {
        if (!popoverVisible_->load() || host_.place("Gaugelet", placeAt_) || ++placeAttempts_ >= kPlaceAttempts)
            placeTimer_.stop();
    });

    menu_->setObjectName("statusMenu");
    // The menu is filled afresh every time it opens and after every language change (D-Bus
    // hosts read the exported menu without opening it first), so it always speaks the current
    // language.
    connect(menu_.get(), &QMenu::aboutToShow, this, &StatusItemController::buildMenu);
    buildMenu();
    trayIcon_.setContextMenu(menu_.get());
    connect(&trayIcon_, &QSystemTrayIcon::activated, this, &StatusItemController::activated);

    // Our D-Bus item where a host shows it, else Qt's icon; a window when no tray shows either.
    presence_ = std::make_unique<TrayPresence>(trayIcon_, menu_.get(), host_);
    connect(presence_.get(), &TrayPresence::itemJoined, this, [this](StatusNotifierItem* item) {
        connect(item, &StatusNotifierItem::activated, this,
                [this](QPoint at, const QString& token) { togglePopoverAt(host_.screenPoint(at), token); });
        connect(item, &StatusNotifierItem::contextMenuRequested, this,
                [this](QPoint at) { showMenuAt(host_.screenPoint(at).value_or(QCursor::pos())); });
        refreshIcon();
    });
    connect(presence_.get(), &TrayPresence::noTrayFound, this, &StatusItemController::showNoTrayWindow);
    presence_->start();

    QPointer<StatusItemController> self(this);
    usageObserver_ = NotificationCenter::addObserver(NotificationCenter::usageDidUpdate(), [self] {
        if (self) {
            self->refreshIcon();
            self->buildMenu();
        }
    });
    labelObserver_ = NotificationCenter::addObserver(NotificationCenter::trayLabelDidChange(), [self] {
        if (self)
            self->refreshIcon();
    });
    languageObserver_ = NotificationCenter::addObserver(NotificationCenter::languageDidChange(), [self] {
        if (self) {
            self->menuLines_.clear();
            self->buildMenu();
        }
    });
    refreshIcon();
}

StatusItemController::~StatusItemController() {
    NotificationCenter::removeObserver(usageObserver_);
    NotificationCenter::removeObserver(languageObserver_);
    NotificationCenter::removeObserver(labelObserver_);
    popoverVisible_->store(false);
    dropPopover();
}

bool StatusItemController::trayFound() const { return presence_->trayFound(); }

StatusNotifierItem* StatusItemController::statusNotifierItem() const { return presence_->item(); }

std::function<bool()> StatusItemController::popoverVisibleReader() const {
    std::weak_ptr<std::atomic<bool>> flag = popoverVisible_;
    return [flag] {
        auto f = flag.lock();
        return f && f->load();
    };
}

void StatusItemController::showFromAnotherStart() {
    if (presence_->decided() && !presence_->trayFound())
        showNoTrayWindow();
    else
        showPopover();
}

void StatusItemController::showNoTrayWindow() {
    if (popover_ && !popoverIsWindow_) {
        popover_->close();
        dropPopover();
    }
    if (!popover_) {
        makePopover(true);
        popover_->useWindowMode(true);
        popover_->showNoTrayNote();
        popover_->onOpenSettings = [this] {
            if (onOpenSettings)
                onOpenSettings({});
        };
    }
    if (popoverVisible_->load()) {
        popover_->raise();
        popover_->activateWindow();
        return;
    }
    popoverVisible_->store(true);
    releasePopover_.stop();
    store_.refresh(false);
    popover_->showAt(popoverAnchor(std::nullopt));
}

void StatusItemController::refreshIcon() {
    const QIcon& icon = StatusIcons::forPercent(store_.maxUsedPercent());
    const std::string summary = store_.tooltipSummary();
    const QString toolTip = summary.empty() ? QStringLiteral("Gaugelet") : QString::fromStdString(summary);
    trayIcon_.setIcon(icon);
    trayIcon_.setToolTip(toolTip);
    if (StatusNotifierItem* item = presence_ ? presence_->item() : nullptr) {
        item->setIcon(icon);
        item->setToolTip(toolTip);
        const bool label = Prefs::boolean(Prefs::Keys::showPercentBesideIcon) && !summary.empty();
        item->setLabel(label ? QStringLiteral("%1%").arg(qRound(store_.maxUsedPercent())) : QString());
    }
}

void StatusItemController::activated(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
    case QSystemTrayIcon::Trigger:
    case QSystemTrayIcon::DoubleClick:
        if (QGuiApplication::keyboardModifiers() & Qt::ControlModifier)
            showMenuAt(QCursor::pos());
        else
            togglePopover();
        break;
    case QSystemTrayIcon::Context:
    case QSystemTrayIcon::MiddleClick:
    case QSystemTrayIcon::Unknown:
        // The tray shows the context menu itself; a right click never touches the popover.
        break;
    }
}

void StatusItemController::togglePopover() { togglePopoverAt(std::nullopt); }

void StatusItemController::showPopover(const QString& activationToken) {
    if (popoverVisible_->load() && popover_) {
        popover_->raise();
        popover_->activateWindow();
        WindowActivation::activate(popover_.get(), activationToken);
        return;
    }
    openPopoverAt(std::nullopt, activationToken);
}

void StatusItemController::togglePopoverAt(std::optional<QPoint> hostPoint, const QString& activationToken) {
    if (popoverVisible_->load()) {
        popoverVisible_->store(false);
        if (popover_)
            popover_->close();
        return;
    }
    const bool closingClick =
        clickMayFollowClose_ && std::chrono::steady_clock::now() - popoverClosedAt_ < kReopenGuard;
    clickMayFollowClose_ = false;
    if (closingClick)
        return;
    openPopoverAt(hostPoint, activationToken);
}

void StatusItemController::openPopoverAt(std::optional<QPoint> hostPoint, const QString& activationToken) {
    popoverVisible_->store(true);
    releasePopover_.stop();
    store_.refresh(false);

    if (popover_ && popoverIsWindow_) {
        // The tray came after the window: from now on the icon opens the popover.
        dropPopover();
    }
    if (!popover_) {
        makePopover(false);
        popover_->installEventFilter(this);
        const TrayHost::PopoverStyle style = host_.popoverStyle();
        if (style.window)
            popover_->useWindowMode(false);
        if (style.catchesDesktopClicks)
            popover_->catchDesktopClicks();
        if (style.placedByCompositor) {
            popover_->leaveFocusToCompositor();
            popover_->onPlaced = [this](const QRect& geometry) { placePopover(geometry); };
        }
    }
    popover_->showAt(popoverAnchor(hostPoint));
    WindowActivation::activate(popover_.get(), activationToken);
}

QString StatusItemController::menuClickToken() {
    StatusNotifierItem* item = presence_->item();
    return item ? item->takeActivationToken() : QString();
}

void StatusItemController::makePopover(bool asWindow) {
    popover_ = std::make_unique<PopoverViewController>(store_);
    popoverIsWindow_ = asWindow;
    popover_->workArea = [this](const QRect& available) { return host_.workArea(available); };
    connect(popover_.get(), &PopoverViewController::closed, this, &StatusItemController::popoverDidClose);
}

void StatusItemController::dropPopover() {
    // Its close must not report back while it goes.
    if (popover_)
        QObject::disconnect(popover_.get(), nullptr, this, nullptr);
    popover_.reset();
    // What only the popover used (its drawn glyphs, cached pixmaps, the loaded fonts with their
    // shaping tables and glyphs) is made again when it next opens; its widgets and buffers leave
    // free pages all over the heap. Give all of it back while idle.
    ProviderGlyphs::release();
    QPixmapCache::clear();
    QFont::cleanup();
    Heap::returnFreePages();
}

void StatusItemController::placePopover(const QRect& geometry) {
    placeAt_ = geometry.topLeft();
    placeAttempts_ = 0;
    if (!host_.place("Gaugelet", placeAt_))
        placeTimer_.start();
}

QRect StatusItemController::popoverAnchor(std::optional<QPoint> hostPoint) const {
    // The XEmbed icon knows its rectangle; the D-Bus item's host says where the click was.
    return host_.popoverAnchor(hostPoint, presence_->item() ? QRect() : trayIcon_.geometry());
}

void StatusItemController::showMenuAt(QPoint at) {
    // A menu without a parent window cannot be shown on Wayland; hosts there show the exported one.
    if (host_.canShowOwnMenu())
        menu_->popup(at);
}

bool StatusItemController::eventFilter(QObject* watched, QEvent* event) {
    // While open, the popup receives every click and closes on one outside it. A click on our
    // own tray icon is not passed on: a left click would reopen the popover at once, so it only
    // closes it; a right click closes it and opens the menu. Other clicks are passed on as usual.
    if (watched == popover_.get() && event->type() == QEvent::MouseButtonPress) {
        auto* press = static_cast<QMouseEvent*>(event);
        const QPoint at = press->globalPosition().toPoint();
        const QRect tray = trayIcon_.geometry();
        const bool onTray = tray.isValid() && tray.contains(at);
        popover_->setAttribute(Qt::WA_NoMouseReplay, onTray);
        if (onTray && press->button() == Qt::RightButton) {
            QPointer<QMenu> menu(menu_.get());
            QMetaObject::invokeMethod(
                this,
                [menu, at] {
                    if (menu)
                        menu->popup(at);
                },
                Qt::QueuedConnection);
        }
    }
    return QObject::eventFilter(watched, event);
}

void StatusItemController::popoverDidClose() {
    // The popover stops its own timers when it hides.
    popoverVisible_->store(false);
    // Only a close on focus loss can be the start of a click on the icon; after Escape or a
    // second click the icon opens the panel again at once.
    if (popover_ && popover_->closedOnFocusLoss() && host_.popoverIsWindow()) {
        popoverClosedAt_ = std::chrono::steady_clock::now();
        clickMayFollowClose_ = true;
    }
    placeTimer_.stop();
    releasePopover_.start();
}

void StatusItemController::buildMenu() {
    // Changed only when its text changes: hosts re-read the whole exported menu at every change.
    std::vector<std::string> lines = UsageSummary::windowLines(store_.statuses());
    if (lines.empty())
        lines.push_back(L10n::t("status.noFigures"));
    if (!menu_->isEmpty() && lines == menuLines_)
        return;
    menuLines_ = lines;

    if (menu_->isEmpty()) {
        figuresEnd_ = menu_->addSeparator();
        showPanel_ = menu_->addAction(QString());
        connect(showPanel_, &QAction::triggered, this, [this] { showPopover(menuClickToken()); });
        refresh_ = menu_->addAction(QString());
        refresh_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
        connect(refresh_, &QAction::triggered, this, [this] { store_.refresh(false); });
        settings_ = menu_->addAction(QString());
        settings_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
        connect(settings_, &QAction::triggered, this, [this] {
            const QString token = menuClickToken();
            if (onOpenSettings)
                onOpenSettings(token);
        });
        menu_->addSeparator();
        quit_ = menu_->addAction(QString());
        quit_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
        connect(quit_, &QAction::triggered, qApp, &QCoreApplication::quit);
    }
    // The entries are changed in place, never made anew: a host keeps its item for an entry by
    // the entry's id, so an open menu keeps the one under the pointer while the reset times move
    // on. A text set again unchanged is no change.
    for (size_t i = 0; i < lines.size(); ++i) {
        // Shown as it is: "&" is no access key here.
        const QString text = QString::fromStdString(lines[i]).replace(u'&', QStringLiteral("&&"));
        if (i < figureActions_.size()) {
            figureActions_[i]->setText(text);
        } else {
            auto* figures = new QAction(text, menu_.get());
            figures->setEnabled(false);
            menu_->insertAction(figuresEnd_, figures);
            figureActions_.push_back(figures);
        }
    }
    while (figureActions_.size() > lines.size()) {
        delete figureActions_.back();
        figureActions_.pop_back();
    }
    showPanel_->setText(localized("menu.showPanel"));
    refresh_->setText(localized("menu.refresh"));
    settings_->setText(localized("menu.settings"));
    quit_->setText(localized("menu.quit"));
}
