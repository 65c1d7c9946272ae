#include "ui/tray/StatusNotifierItem.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QGuiApplication>
#include <QImage>
#include <QTimer>
#include <QtEndian>
#include <algorithm>
#include <utility>

#include "platform/linux/BusProbe.h"
#include "ui/tray/DBusMenuExporter.h"

namespace {
const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kItemPath = QStringLiteral("/StatusNotifierItem");
const QString kMenuPath = QStringLiteral("/MenuBar");
constexpr int kRegisterAttempts = 20;
constexpr std::chrono::milliseconds kRegisterRetry{250};
// A host may let go of a live item (GNOME's extension does when reading it fails during a change);
// it is registered again after a pause, a few times in a row at most so that a host that keeps
// refusing it is not asked forever.
constexpr std::chrono::milliseconds kRegisterAgainAfterDrop{1000};
constexpr int kDropsInARow = 5;
constexpr std::chrono::minutes kDropsApart{1};
// A host hands a token over right before the call it is for; one that no call follows goes soon.
constexpr std::chrono::seconds kActivationTokenLife{5};
constexpr qsizetype kLongestActivationToken = 1024;

// Compositors make tokens of printable ASCII (a UUID, a startup id); anything else is no token
// of theirs, and it would not survive the way to the compositor whole.
bool plausibleActivationToken(const QString& token) {
    if (token.isEmpty() || token.size() > kLongestActivationToken)
        return false;
    return std::all_of(token.begin(), token.end(), [](QChar c) { return c.unicode() > 0x20 && c.unicode() < 0x7f; });
}

SniPixmapList pixmaps(const QIcon& icon) {
    QList<QSize> sizes = icon.availableSizes();
    if (sizes.isEmpty())
        sizes = {QSize(16, 16), QSize(22, 22), QSize(32, 32), QSize(48, 48)};
    SniPixmapList out;
    for (const QSize& size : sizes) {
        const QImage image = icon.pixmap(size, 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
        if (image.isNull())
            continue;
        SniPixmap p{image.width(), image.height(), QByteArray()};
        p.argb.resize(qsizetype(image.width()) * image.height() * 4);
        auto* dst = reinterpret_cast<quint32*>(p.argb.data());
        for (int y = 0; y < image.height(); ++y) {
            const auto* row = reinterpret_cast<const quint32*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x)
                *dst++ = qToBigEndian(row[x]);
        }
        out.append(p);
    }
    return out;
}
} // namespace

QDBusArgument& operator<<(QDBusArgument& arg, const SniPixmap& pixmap) {
    arg.beginStructure();
    arg << pixmap.width << pixmap.height << pixmap.argb;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, SniPixmap& pixmap) {
    arg.beginStructure();
    arg >> pixmap.width >> pixmap.height >> pixmap.argb;
    arg.endStructure();
    return arg;
}

QDBusArgument& operator<<(QDBusArgument& arg, const SniToolTip& tip) {
    arg.beginStructure();
    arg << tip.iconName << tip.images << tip.title << tip.description;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, SniToolTip& tip) {
    arg.beginStructure();
    arg >> tip.iconName >> tip.images >> tip.title >> tip.description;
    arg.endStructure();
    return arg;
}

// The org.kde.StatusNotifierItem object itself; the item's public side stays free of D-Bus names.
class SniObject : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconName READ none)
    Q_PROPERTY(SniPixmapList IconPixmap READ iconPixmap)
    // The rest of the icon properties, so that a host that asks for one by name gets an answer.
    // The icon travels as pixmaps; it has no overlay, no attention state and no animation.
    Q_PROPERTY(QString IconThemePath READ none)
    Q_PROPERTY(QString OverlayIconName READ none)
    Q_PROPERTY(SniPixmapList OverlayIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionIconName READ none)
    Q_PROPERTY(SniPixmapList AttentionIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionMovieName READ none)
    Q_PROPERTY(SniToolTip ToolTip READ toolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)
    // Read by GNOME's AppIndicator extension as the icon's accessible name.
    Q_PROPERTY(QString IconAccessibleDesc READ accessibleDesc)
    Q_PROPERTY(QString AttentionAccessibleDesc READ accessibleDesc)
    // The text that GNOME's extension and Ayatana hosts show beside the icon.
    Q_PROPERTY(QString XAyatanaLabel READ label)
    Q_PROPERTY(QString XAyatanaLabelGuide READ labelGuide)

public:
    explicit SniObject(StatusNotifierItem* item) : QObject(item), item_(item) {}

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const { return QStringLiteral("gaugelet"); }
    QString title() const { return QStringLiteral("Gaugelet"); }
    QString status() const { return QStringLiteral("Active"); }
    int windowId() const { return 0; }
    QString none() const { return {}; }
    SniPixmapList noPixmaps() const { return {}; }
    SniPixmapList iconPixmap() const { return pixmaps(item_->icon_); }
    SniToolTip toolTip() const { return {{}, {}, item_->toolTip_, {}}; }
    // A left click opens the popover; the menu is for the right click.
    bool itemIsMenu() const { return false; }
    QDBusObjectPath menu() const { return QDBusObjectPath(kMenuPath); }
    QString accessibleDesc() const { return item_->toolTip_; }
    QString label() const { return item_->label_; }
    // The widest label, so that hosts keep the room steady as the figure changes.
    QString labelGuide() const { return item_->label_.isEmpty() ? QString() : QStringLiteral("100%"); }

public slots:
    // Plasma and GNOME's extension send the xdg-activation token of a click right before the
    // call the click makes (Activate, SecondaryActivate, a menu entry's click): on Wayland a window
    // may take the focus only with such a token. It is kept for that one call.
    Q_SCRIPTABLE void ProvideXdgActivationToken(const QString& token) { item_->setActivationToken(token); }
    Q_SCRIPTABLE void Activate(int x, int y) { emit item_->activated(QPoint(x, y), item_->takeActivationToken()); }
    // A middle click does nothing here; GNOME's extension asks with the Ayatana name first.
    Q_SCRIPTABLE void SecondaryActivate(int, int) { item_->takeActivationToken(); }
    Q_SCRIPTABLE void XAyatanaSecondaryActivate(uint) { item_->takeActivationToken(); }
    Q_SCRIPTABLE void ContextMenu(int x, int y) {
        item_->takeActivationToken();
        emit item_->contextMenuRequested(QPoint(x, y));
    }
    Q_SCRIPTABLE void Scroll(int, const QString&) { item_->takeActivationToken(); }

signals:
    Q_SCRIPTABLE void NewIcon();
    Q_SCRIPTABLE void NewToolTip();
    Q_SCRIPTABLE void NewTitle();
    Q_SCRIPTABLE void NewStatus(const QString& status);
    Q_SCRIPTABLE void XAyatanaNewLabel(const QString& label, const QString& guide);

private:
    StatusNotifierItem* item_;
};

std::optional<QString> StatusNotifierItem::joinBus(const std::string& busAddress, int instance,
                                                   std::chrono::milliseconds timeout) {
    // QtDBus joins a bus synchronously, waiting for as long as the daemon takes: only a daemon
    // that answers at all is joined.
    if (!BusProbe::answers(busAddress, timeout))
        return std::nullopt;
    const QString name = QStringLiteral("gaugelet-sni-%1").arg(instance);
    QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(busAddress), name);
    if (!bus.isConnected()) {
        QDBusConnection::disconnectFromBus(name);
        return std::nullopt;
    }
    return name;
}

StatusNotifierItem::StatusNotifierItem(const QString& connectionName, int instance, QMenu* menu)
    : bus_(connectionName), connectionName_(connectionName), object_(new SniObject(this)),
      menuExporter_(new DBusMenuExporter(menu, this)) {
    static const bool typesRegistered = [] {
        qDBusRegisterMetaType<SniPixmap>();
        qDBusRegisterMetaType<SniPixmapList>();
        qDBusRegisterMetaType<SniToolTip>();
        qRegisterMetaType<SniPixmapList>("SniPixmapList");
        DBusMenuExporter::registerTypes();
        return true;
    }();
    (void)typesRegistered;
    dropActivationToken_.setSingleShot(true);
    dropActivationToken_.setInterval(kActivationTokenLife);
    connect(&dropActivationToken_, &QTimer::timeout, this, [this] { activationToken_.clear(); });
    // A menu entry's click has opened what it opens by now.
    connect(menuExporter_, &DBusMenuExporter::clickHandled, this, [this] { takeActivationToken(); });

    serviceName_ =
        QStringLiteral("org.kde.StatusNotifierItem-%1-%2").arg(QCoreApplication::applicationPid()).arg(instance);
    bus_.registerObject(kItemPath, object_,
                        QDBusConnection::ExportScriptableContents | QDBusConnection::ExportAllProperties);
    bus_.registerObject(kMenuPath, menuExporter_,
                        QDBusConnection::ExportScriptableContents | QDBusConnection::ExportAllProperties);
    // The name is asked for without waiting; watchers reach the item by its unique name as well.
    QDBusMessage requestName =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("RequestName"));
    requestName << serviceName_ << 4u; // DBUS_NAME_FLAG_DO_NOT_QUEUE
    bus_.asyncCall(requestName);

    bus_.connect(QString(), QStringLiteral("/org/freedesktop/DBus/Local"), QStringLiteral("org.freedesktop.DBus.Local"),
                 QStringLiteral("Disconnected"), this, SLOT(busDisconnected()));
    // A watcher that starts later or restarts (a panel that crashed, a new session shell) gets
    // the item again; one that goes takes its host with it.
    watcherWatch_ = new QDBusServiceWatcher(kWatcherService, bus_, QDBusServiceWatcher::WatchForOwnerChange, this);
    QObject::connect(watcherWatch_, &QDBusServiceWatcher::serviceRegistered, this,
                     &StatusNotifierItem::registerWithWatcher);
    QObject::connect(watcherWatch_, &QDBusServiceWatcher::serviceUnregistered, this, [this] { setHosted(false); });
    bus_.connect(kWatcherService, kWatcherPath, kWatcherService, QStringLiteral("StatusNotifierHostRegistered"), this,
                 SLOT(checkHost()));
    bus_.connect(kWatcherService, kWatcherPath, kWatcherService, QStringLiteral("StatusNotifierItemUnregistered"), this,
                 SLOT(itemUnregistered(QString)));
    registerWithWatcher();
}

StatusNotifierItem::~StatusNotifierItem() {
    bus_.unregisterObject(kItemPath);
    bus_.unregisterObject(kMenuPath);
    QDBusConnection::disconnectFromBus(connectionName_);
}

void StatusNotifierItem::registerWithWatcher() {
    QDBusMessage call = QDBusMessage::createMethodCall(kWatcherService, kWatcherPath, kWatcherService,
                                                       QStringLiteral("RegisterStatusNotifierItem"));
    call << serviceName_;
    // Not waited for: a watcher may read the item's properties before it answers. With no
    // watcher on the bus the call fails at once and the watch above waits for one.
    auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(call, 10000), this);
    QObject::connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        if (!w->isError()) {
            registerAttempts_ = 0;
            checkHost();
            return;
        }
        setHosted(false);
        // A watcher that has just taken its name may not serve its object yet: asked again shortly.
        if (w->error().type() != QDBusError::ServiceUnknown && ++registerAttempts_ < kRegisterAttempts)
            QTimer::singleShot(kRegisterRetry, this, &StatusNotifierItem::registerWithWatcher);
    });
}

void StatusNotifierItem::checkHost() {
    QDBusMessage get = QDBusMessage::createMethodCall(
        kWatcherService, kWatcherPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << kWatcherService << QStringLiteral("IsStatusNotifierHostRegistered");
    auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(get, 10000), this);
    QObject::connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *w;
        setHosted(reply.isValid() && reply.value().variant().toBool());
    });
}

void StatusNotifierItem::itemUnregistered(const QString& item) {
    // Watchers name an item by the name it registered with, or by its connection's unique name
    // with the object's path.
    const QString unique = bus_.baseService();
    const bool ours = item == serviceName_ || item == unique || item.startsWith(unique + QLatin1Char('/')) ||
                      item.startsWith(unique + QLatin1Char('@'));
    if (!ours)
        return;
    const auto now = std::chrono::steady_clock::now();
    drops_ = now - lastDrop_ > kDropsApart ? 1 : drops_ + 1;
    lastDrop_ = now;
    if (drops_ <= kDropsInARow)
        QTimer::singleShot(kRegisterAgainAfterDrop, this, &StatusNotifierItem::registerWithWatcher);
}

void StatusNotifierItem::setHosted(bool hosted) {
    // The first answer is news either way: until then nobody knows whether a host is there.
    if (hosted == hosted_ && hostKnown_)
        return;
    hostKnown_ = true;
    hosted_ = hosted;
    emit hostedChanged(hosted);
}

void StatusNotifierItem::busDisconnected() {
    setHosted(false);
    emit disconnected();
}

void StatusNotifierItem::setActivationToken(const QString& token) {
    // A token that is no compositor's is dropped: the click still opens its window, as without one.
    activationToken_ = plausibleActivationToken(token) ? token : QString();
    if (activationToken_.isEmpty())
        dropActivationToken_.stop();
    else
        dropActivationToken_.start();
}

QString StatusNotifierItem::takeActivationToken() {
    dropActivationToken_.stop();
    return std::exchange(activationToken_, QString());
}

void StatusNotifierItem::setIcon(const QIcon& icon) {
    icon_ = icon;
    emit object_->NewIcon();
}

void StatusNotifierItem::setToolTip(const QString& text) {
    if (text == toolTip_)
        return;
    toolTip_ = text;
    emit object_->NewToolTip();
}

void StatusNotifierItem::setLabel(const QString& text) {
    if (text == label_)
        return;
    label_ = text;
    emit object_->XAyatanaNewLabel(label_, object_->labelGuide());
}

#include "StatusNotifierItem.moc"
