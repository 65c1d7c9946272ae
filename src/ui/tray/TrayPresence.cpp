#include "ui/tray/TrayPresence.h"

#include <QMenu>
#include <QSystemTrayIcon>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "platform/BusAddress.h"
#include "ui/tray/StatusNotifierItem.h"
#include "ui/tray/TrayHost.h"

// Hands the result of joining the bus from its thread to the presence, if it still exists.
struct TrayPresence::JoinChannel {
    std::mutex mutex;
    TrayPresence* target = nullptr;
};

namespace {
// How long a bus may take to answer before the XEmbed icon is shown instead; the item comes up
// later if the bus answers then.
constexpr std::chrono::milliseconds kBusAnswer{1000};
constexpr std::chrono::milliseconds kTrayDecision{1500};
constexpr std::chrono::milliseconds kFirstBackoff{1000};
constexpr std::chrono::milliseconds kMaxBackoff{60000};
} // namespace

TrayPresence::TrayPresence(QSystemTrayIcon& trayIcon, QMenu* menu, const TrayHost& host)
    : trayIcon_(trayIcon), menu_(menu), host_(host), joinChannel_(std::make_shared<JoinChannel>()),
      joinBackoff_(kFirstBackoff) {
    joinChannel_->target = this;
    rejoin_.setSingleShot(true);
    connect(&rejoin_, &QTimer::timeout, this, &TrayPresence::joinBus);
    startDecision_.setSingleShot(true);
    startDecision_.setInterval(kTrayDecision);
    connect(&startDecision_, &QTimer::timeout, this, &TrayPresence::decide);
}

TrayPresence::~TrayPresence() {
    std::lock_guard lock(joinChannel_->mutex);
    joinChannel_->target = nullptr;
}

void TrayPresence::start() {
    busAddress_ = sessionBusAddress();
    if (busAddress_) {
        joinBus();
        startDecision_.start();
    } else {
        QMetaObject::invokeMethod(this, &TrayPresence::decide, Qt::QueuedConnection);
    }
}

void TrayPresence::joinBus() {
    static std::atomic<int> instances{0};
    const int instance = ++instances;
    // A thread of its own rather than the shared workers: a silent bus may hold it for long.
    std::thread([channel = joinChannel_, address = *busAddress_, instance] {
        const auto name = StatusNotifierItem::joinBus(address, instance, kBusAnswer);
        std::lock_guard lock(channel->mutex);
        if (TrayPresence* target = channel->target)
            QMetaObject::invokeMethod(
                target, [target, name, instance] { target->busJoined(name, instance); }, Qt::QueuedConnection);
    }).detach();
}

void TrayPresence::busJoined(const std::optional<QString>& connection, int instance) {
    if (!connection) {
        // Tried again later, less and less often, for a bus that may yet answer.
        rejoin_.start(joinBackoff_);
        joinBackoff_ = std::min(joinBackoff_ * 2, kMaxBackoff);
        return;
    }
    joinBackoff_ = kFirstBackoff;
    item_ = std::make_unique<StatusNotifierItem>(*connection, instance, menu_);
    connect(item_.get(), &StatusNotifierItem::hostedChanged, this, &TrayPresence::itemHostedChanged);
    connect(item_.get(), &StatusNotifierItem::disconnected, this, [this] {
        // Let go after the signal has been delivered, then join the bus again.
        QMetaObject::invokeMethod(
            this,
            [this] {
                item_.reset();
                itemHostedChanged(false);
                rejoin_.start(joinBackoff_);
            },
            Qt::QueuedConnection);
    });
    emit itemJoined(item_.get());
}

void TrayPresence::itemHostedChanged(bool hosted) {
    if (hosted) {
        trayFound_ = true;
        // Shown, Qt's icon would stand beside the item in the same host, or in a second tray.
        trayIcon_.hide();
        startDecision_.stop();
        decide();
    } else if (decided_) {
        trayIcon_.show();
    } else if (item_) {
        // No host on a bus that answers: nothing to wait for.
        startDecision_.stop();
        decide();
    }
}

void TrayPresence::decide() {
    if (decided_)
        return;
    decided_ = true;
    if (item_ && item_->hosted())
        return;
    // Qt's icon docks in an XEmbed tray as soon as there is one, now or later.
    trayIcon_.show();
    trayFound_ = host_.xembedTrayPresent();
    // Shortly after start no tray of any kind: without the window nothing would be visible.
    if (!trayFound_ && host_.hasDesktop())
        emit noTrayFound();
}
