#pragma once
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QIcon>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QTimer>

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
// icon is; this item keeps it. The menu is exported as com.canonical.dbusmenu. It speaks QtDBus,
// unlike the core's D-Bus services (GDBus); why there are two stacks: platform/BusAddress.h.
class StatusNotifierItem : public QObject {
    Q_OBJECT
public:
    // Joins the bus at `busAddress` as a connection of its own, named after `instance`: its name,
    // or nothing when the bus does not answer within `timeout` or refuses us. Blocks: call it on
    // a worker thread, never on the interface's.
    static std::optional<QString> joinBus(const std::string& busAddress, int instance,
                                          std::chrono::milliseconds timeout);

    // Exports the item on the connection `connectionName` (from joinBus()) and registers it with
    // the StatusNotifierWatcher whenever one is there, again after the watcher restarts. Every
    // call it makes waits for nothing.
    StatusNotifierItem(const QString& connectionName, int instance, QMenu* menu);
    ~StatusNotifierItem() override;

    // Whether a watcher took the item and reports a host that shows it.
    bool hosted() const { return hosted_; }

    void setIcon(const QIcon& icon);
    // Also the icon's accessible description.
    void setToolTip(const QString& text);
    // Text beside the icon, for hosts that show one; empty for none.
    void setLabel(const QString& text);

    // The bus name the item is registered under.
    QString serviceName() const { return serviceName_; }

    // The activation token a host handed over for the click that is under way (see
    // ProvideXdgActivationToken), for the window that click opens; empty when there is none. A
    // token is taken once: it is gone after this call, after the next call of the host on the
    // item, and soon after it came in any case.
    QString takeActivationToken();

signals:
    // A primary click. `at` is the position the host passed; a null point when it gave none
    // (hosts that do not know it pass 0, 0). `activationToken`: the token the host handed over for
    // this click, for the window it opens; empty when there is none.
    void activated(QPoint at, const QString& activationToken);
    // The host asks the item to show its menu itself (hosts that do not read the exported one).
    void contextMenuRequested(QPoint at);
    // Whether a host shows the item: once when that is first known, then at every change.
    void hostedChanged(bool hosted);
    // The bus closed our connection; the item is dead and must be made again on a new one.
    void disconnected();

private slots:
    void busDisconnected();
    // Asks the watcher whether a host shows its items.
    void checkHost();
    // The watcher let an item go; if it was this one, registers it again.
    void itemUnregistered(const QString& item);

private:
    void registerWithWatcher();
    void setHosted(bool hosted);
    void setActivationToken(const QString& token);

    friend class SniObject;
    QDBusConnection bus_;
    QString connectionName_;
    QString serviceName_;
    SniObject* object_ = nullptr;
    DBusMenuExporter* menuExporter_ = nullptr;
    QDBusServiceWatcher* watcherWatch_ = nullptr;
    bool hosted_ = false;
    bool hostKnown_ = false;
    int registerAttempts_ = 0;
    // Drops of this item by a watcher that did not leave, each within a minute of the last.
    int drops_ = 0;
    std::chrono::steady_clock::time_point lastDrop_;
    QIcon icon_;
    QString toolTip_;
    QString label_;
    // A host's token waits here from ProvideXdgActivationToken to the call it came for.
    QString activationToken_;
    QTimer dropActivationToken_;
};
