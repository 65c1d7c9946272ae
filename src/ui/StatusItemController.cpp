#include "ui/StatusItemController.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>

#include "core/L10n.h"
#include "platform/NotificationBackend.h"
#include "store/UsageStore.h"
#include "ui/DisplayPlatform.h"
#include "ui/PopoverAnchor.h"
#include "ui/PopoverViewController.h"
#include "ui/StatusIcons.h"
#include "ui/StatusNotifierItem.h"

namespace {
QString localized(const char* key) { return QString::fromStdString(L10n::t(key)); }
} // namespace

StatusItemController::StatusItemController(UsageStore& store, std::chrono::milliseconds keepPopover)
    : store_(store), menu_(std::make_unique<QMenu>()) {
    // An idle tray application need not hold the popover between the rare times it is opened.
    releasePopover_.setSingleShot(true);
    releasePopover_.setInterval(keepPopover);
    connect(&releasePopover_, &QTimer::timeout, this, [this] {
        if (!popover_ || popoverVisible_->load())
            return;
        QObject::disconnect(popover_.get(), nullptr, this, nullptr);
        popover_.reset();
    });

    const std::string platform = QGuiApplication::platformName().toStdString();
    canPlaceWindows_ = DisplayPlatform::canPlaceWindows(platform);
    pointerReliable_ = DisplayPlatform::pointerIsReliable(platform, DisplayPlatform::fromProcess());

    menu_->setObjectName("statusMenu");
    // The menu is filled afresh every time it opens and after every language change (D-Bus
    // hosts read the exported menu without opening it first), so it always speaks the current
    // language.
    connect(menu_.get(), &QMenu::aboutToShow, this, &StatusItemController::buildMenu);
    buildMenu();
    trayIcon_.setContextMenu(menu_.get());
    connect(&trayIcon_, &QSystemTrayIcon::activated, this, &StatusItemController::activated);

    if (const auto bus = sessionBusAddress())
        sni_ = StatusNotifierItem::createIfHosted(QString::fromStdString(*bus), menu_.get());
    if (sni_) {
        connect(sni_.get(), &StatusNotifierItem::activated, this,
                [this](QPoint at) { togglePopoverAt(at.isNull() ? std::nullopt : std::optional<QPoint>(at)); });
        connect(sni_.get(), &StatusNotifierItem::contextMenuRequested, this,
                [this](QPoint at) { showMenuAt(at.isNull() ? QCursor::pos() : at); });
    }

    QPointer<StatusItemController> self(this);
    usageObserver_ = NotificationCenter::addObserver(NotificationCenter::usageDidUpdate(), [self] {
        if (self)
            self->refreshIcon();
    });
    languageObserver_ = NotificationCenter::addObserver(NotificationCenter::languageDidChange(), [self] {
        if (self)
            self->buildMenu();
    });
    refreshIcon();
    // With a D-Bus host, Qt's icon stays hidden: shown, it would register a second item there.
    if (!sni_)
        trayIcon_.show();
}

StatusItemController::~StatusItemController() {
    NotificationCenter::removeObserver(usageObserver_);
    NotificationCenter::removeObserver(languageObserver_);
    popoverVisible_->store(false);
    // The popover goes first: its close reports back to this controller.
    if (popover_)
        QObject::disconnect(popover_.get(), nullptr, this, nullptr);
    popover_.reset();
}

std::function<bool()> StatusItemController::popoverVisibleReader() const {
    std::weak_ptr<std::atomic<bool>> flag = popoverVisible_;
    return [flag] {
        auto f = flag.lock();
        return f && f->load();
    };
}

void StatusItemController::refreshIcon() {
    const QIcon& icon = StatusIcons::forPercent(store_.maxUsedPercent());
    const std::string summary = store_.tooltipSummary();
    const QString toolTip = summary.empty() ? QStringLiteral("Gaugelet") : QString::fromStdString(summary);
    trayIcon_.setIcon(icon);
    trayIcon_.setToolTip(toolTip);
    if (sni_) {
        sni_->setIcon(icon);
        sni_->setToolTip(toolTip);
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

void StatusItemController::togglePopoverAt(std::optional<QPoint> hostPoint) {
    if (popoverVisible_->load()) {
        popoverVisible_->store(false);
        if (popover_)
            popover_->close();
        return;
    }
    popoverVisible_->store(true);
    releasePopover_.stop();
    store_.refresh(false);

    if (!popover_) {
        popover_ = std::make_unique<PopoverViewController>(store_);
        connect(popover_.get(), &PopoverViewController::closed, this, &StatusItemController::popoverDidClose);
        popover_->installEventFilter(this);
        if (!canPlaceWindows_) {
            // On Wayland a popup is placed relative to a parent window; without one it becomes a
            // bare surface wherever the compositor puts it, which no click elsewhere closes. A
            // normal window there has a title bar to move and close it, and also closes on a
            // second click on the icon or on Escape.
            popover_->setWindowFlags(Qt::Window);
            popover_->setWindowTitle(QStringLiteral("Gaugelet"));
        }
    }
    popover_->showAt(popoverAnchor(hostPoint));
}

QRect StatusItemController::popoverAnchor(std::optional<QPoint> hostPoint) const {
    PopoverAnchor::Sources sources;
    sources.hostPoint = hostPoint;
    if (!sni_)
        sources.iconRect = trayIcon_.geometry();
    if (pointerReliable_)
        sources.pointer = QCursor::pos();
    const QPoint near = hostPoint ? *hostPoint : sources.pointer.value_or(QPoint());
    QScreen* screen = QGuiApplication::screenAt(near);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen) {
        sources.screen = screen->geometry();
        sources.available = screen->availableGeometry();
    }
    return PopoverAnchor::resolve(sources);
}

void StatusItemController::showMenuAt(QPoint at) {
    // A menu without a parent window cannot be shown on Wayland; hosts there show the exported one.
    if (canPlaceWindows_)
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
    releasePopover_.start();
}

void StatusItemController::buildMenu() {
    menu_->clear();
    QAction* refresh = menu_->addAction(localized("menu.refresh"));
    refresh->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    connect(refresh, &QAction::triggered, this, [this] { store_.refresh(false); });
    QAction* settings = menu_->addAction(localized("menu.settings"));
    settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    connect(settings, &QAction::triggered, this, [this] {
        if (onOpenSettings)
            onOpenSettings();
    });
    menu_->addSeparator();
    QAction* quit = menu_->addAction(localized("menu.quit"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit);
}
