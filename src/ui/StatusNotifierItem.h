#pragma once
#include <memory>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QIcon>
#include <QList>
#include <QObject>
#include <QPoint>

class DBusMenuExporter;
class QDBusServiceWatcher;
class QMenu;

// An image as StatusNotifierItem hosts take it: width, height, ARGB32 in network byte order.
struct SniPixmap {
    int width = 0;
    int height = 0;
    QByteArray argb;
};
using SniPixmapList = QList<SniPixmap>;
// (icon name, icon images, title, description).
struct SniToolTip {
    QString iconName;
    SniPixmapList images;
    QString title;
    QString description;
};
Q_DECLARE_METATYPE(SniPixmap)
Q_DECLARE_METATYPE(SniToolTip)

QDBusArgument& operator<<(QDBusArgument& arg, const SniPixmap& pixmap);
const QDBusArgument& operator>>(const QDBusArgument& arg, SniPixmap& pixmap);
QDBusArgument& operator<<(QDBusArgument& arg, const SniToolTip& tip);
const QDBusArgument& operator>>(const QDBusArgument& arg, SniToolTip& tip);

class SniObject;

// The tray icon for hosts that speak StatusNotifierItem over D-Bus (KDE Plasma, GNOME's
// AppIndicator extension, waybar). Qt's own D-Bus tray icon drops the position that a host
// passes with Activate, and on Wayland that position is the only reliable sign of where the
// icon is; this item keeps it. The menu is exported as com.canonical.dbusmenu.
class StatusNotifierItem : public QObject {
    Q_OBJECT
public:
    // Joins the bus at `busAddress` and registers the item with its StatusNotifierWatcher when a
    // host is there to show it; otherwise null (the caller falls back to an XEmbed tray icon).
    static std::unique_ptr<StatusNotifierItem> createIfHosted(const QString& busAddress, QMenu* menu);
    ~StatusNotifierItem() override;

    void setIcon(const QIcon& icon);
    void setToolTip(const QString& text);

    // The bus name the item is registered under.
    QString serviceName() const { return serviceName_; }

signals:
    // A primary click. `at` is the position the host passed; a null point when it gave none
    // (hosts that do not know it pass 0, 0).
    void activated(QPoint at);
    // The host asks the item to show its menu itself (hosts that do not read the exported one).
    void contextMenuRequested(QPoint at);

private:
    StatusNotifierItem(QDBusConnection bus, const QString& connectionName, QMenu* menu);
    void registerWithWatcher();

    friend class SniObject;
    QDBusConnection bus_;
    QString connectionName_;
    QString serviceName_;
    SniObject* object_ = nullptr;
    DBusMenuExporter* menuExporter_ = nullptr;
    QDBusServiceWatcher* watcherWatch_ = nullptr;
    QIcon icon_;
    QString toolTip_;
};
