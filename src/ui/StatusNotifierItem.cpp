#include "ui/StatusNotifierItem.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QGuiApplication>
#include <QImage>
#include <QtEndian>

#include "ui/DBusMenuExporter.h"

namespace {
const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kItemPath = QStringLiteral("/StatusNotifierItem");
const QString kMenuPath = QStringLiteral("/MenuBar");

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
    Q_PROPERTY(QString IconName READ iconName)
    Q_PROPERTY(SniPixmapList IconPixmap READ iconPixmap)
    Q_PROPERTY(SniToolTip ToolTip READ toolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)

public:
    explicit SniObject(StatusNotifierItem* item) : QObject(item), item_(item) {}

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const { return QStringLiteral("gaugelet"); }
    QString title() const { return QStringLiteral("Gaugelet"); }
    QString status() const { return QStringLiteral("Active"); }
    int windowId() const { return 0; }
    QString iconName() const { return {}; }
    SniPixmapList iconPixmap() const { return pixmaps(item_->icon_); }
    SniToolTip toolTip() const { return {{}, {}, item_->toolTip_, {}}; }
    // A left click opens the popover; the menu is for the right click.
    bool itemIsMenu() const { return false; }
    QDBusObjectPath menu() const { return QDBusObjectPath(kMenuPath); }

public slots:
    Q_SCRIPTABLE void Activate(int x, int y) { emit item_->activated(QPoint(x, y)); }
    Q_SCRIPTABLE void SecondaryActivate(int, int) {}
    Q_SCRIPTABLE void ContextMenu(int x, int y) { emit item_->contextMenuRequested(QPoint(x, y)); }
    Q_SCRIPTABLE void Scroll(int, const QString&) {}

signals:
    Q_SCRIPTABLE void NewIcon();
    Q_SCRIPTABLE void NewToolTip();
    Q_SCRIPTABLE void NewTitle();
    Q_SCRIPTABLE void NewStatus(const QString& status);

private:
    StatusNotifierItem* item_;
};

std::unique_ptr<StatusNotifierItem> StatusNotifierItem::createIfHosted(const QString& busAddress, QMenu* menu) {
    static int instances = 0;
    const int instance = ++instances;
    const QString name = QStringLiteral("gaugelet-sni-%1").arg(instance);
    QDBusConnection bus = QDBusConnection::connectToBus(busAddress, name);
    const auto hosted = [&] {
        if (!bus.isConnected() || !bus.interface()->isServiceRegistered(kWatcherService))
            return false;
        QDBusMessage get = QDBusMessage::createMethodCall(
            kWatcherService, kWatcherPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << kWatcherService << QStringLiteral("IsStatusNotifierHostRegistered");
        const QDBusReply<QVariant> reply = bus.call(get, QDBus::Block, 2000);
        return reply.isValid() && reply.value().toBool();
    };
    if (!hosted()) {
        QDBusConnection::disconnectFromBus(name);
        return nullptr;
    }
    std::unique_ptr<StatusNotifierItem> item(new StatusNotifierItem(bus, name, menu));
    item->serviceName_ =
        QStringLiteral("org.kde.StatusNotifierItem-%1-%2").arg(QCoreApplication::applicationPid()).arg(instance);
    if (!bus.registerService(item->serviceName_) ||
        !bus.registerObject(kItemPath, item->object_,
                            QDBusConnection::ExportScriptableContents | QDBusConnection::ExportAllProperties) ||
        !bus.registerObject(kMenuPath, item->menuExporter_,
                            QDBusConnection::ExportScriptableContents | QDBusConnection::ExportAllProperties))
        return nullptr;
    // A host that restarts (a panel that crashed, a new session shell) gets the item again.
    item->watcherWatch_ =
        new QDBusServiceWatcher(kWatcherService, bus, QDBusServiceWatcher::WatchForRegistration, item.get());
    connect(item->watcherWatch_, &QDBusServiceWatcher::serviceRegistered, item.get(),
            &StatusNotifierItem::registerWithWatcher);
    item->registerWithWatcher();
    return item;
}

StatusNotifierItem::StatusNotifierItem(QDBusConnection bus, const QString& connectionName, QMenu* menu)
    : bus_(bus), connectionName_(connectionName), object_(new SniObject(this)),
      menuExporter_(new DBusMenuExporter(menu, this)) {
    static const bool typesRegistered = [] {
        qDBusRegisterMetaType<SniPixmap>();
        qDBusRegisterMetaType<SniPixmapList>();
        qDBusRegisterMetaType<SniToolTip>();
        DBusMenuExporter::registerTypes();
        return true;
    }();
    (void)typesRegistered;
}

StatusNotifierItem::~StatusNotifierItem() {
    bus_.unregisterObject(kItemPath);
    bus_.unregisterObject(kMenuPath);
    if (!serviceName_.isEmpty())
        bus_.unregisterService(serviceName_);
    QDBusConnection::disconnectFromBus(connectionName_);
}

void StatusNotifierItem::registerWithWatcher() {
    QDBusMessage call = QDBusMessage::createMethodCall(kWatcherService, kWatcherPath, kWatcherService,
                                                       QStringLiteral("RegisterStatusNotifierItem"));
    call << serviceName_;
    // Not waited for: a watcher may read the item's properties before it answers.
    bus_.send(call);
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

#include "StatusNotifierItem.moc"
