#pragma once
#include <QDBusArgument>
#include <QDBusContext>
#include <QDBusVariant>
#include <QEvent>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QVariantMap>

class QAction;
class QMenu;

// One entry of the layout that hosts read: (id, properties, children), children being variants.
struct DBusMenuLayoutItem {
    int id = 0;
    QVariantMap properties;
    QList<DBusMenuLayoutItem> children;
};
// (id, properties) and (id, property names).
struct DBusMenuItem {
    int id = 0;
    QVariantMap properties;
};
struct DBusMenuItemKeys {
    int id = 0;
    QStringList names;
};
// A host's event: (id, event name, data, timestamp).
struct DBusMenuEvent {
    int id = 0;
    QString eventId;
    QDBusVariant data;
    uint timestamp = 0;
};
using DBusMenuItemList = QList<DBusMenuItem>;
using DBusMenuItemKeysList = QList<DBusMenuItemKeys>;
using DBusMenuEventList = QList<DBusMenuEvent>;

Q_DECLARE_METATYPE(DBusMenuLayoutItem)
Q_DECLARE_METATYPE(DBusMenuItem)
Q_DECLARE_METATYPE(DBusMenuItemKeys)
Q_DECLARE_METATYPE(DBusMenuEvent)

QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuLayoutItem& item);
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuLayoutItem& item);
QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuItem& item);
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuItem& item);
QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuItemKeys& item);
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuItemKeys& item);
QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuEvent& event);
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuEvent& event);

// A flat QMenu exported as com.canonical.dbusmenu, the menu that StatusNotifierItem hosts show
// on a right click. Hosts may read it at any time, not only after "about to show", so the layout
// always reflects the menu's current actions: any change to them announces a new revision.
// Item ids: 0 is the root, the action at position i has id i + 1.
class DBusMenuExporter : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)

public:
    explicit DBusMenuExporter(QMenu* menu, QObject* parent = nullptr);

    // The D-Bus types; call before the exporter is registered on a connection.
    static void registerTypes();

    uint version() const { return 4; }
    QString textDirection() const;
    QString status() const { return QStringLiteral("normal"); }
    QStringList iconThemePath() const { return {}; }

public slots:
    Q_SCRIPTABLE uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                                DBusMenuLayoutItem& layout);
    Q_SCRIPTABLE DBusMenuItemList GetGroupProperties(const QList<int>& ids, const QStringList& propertyNames);
    Q_SCRIPTABLE QDBusVariant GetProperty(int id, const QString& name);
    Q_SCRIPTABLE void Event(int id, const QString& eventId, const QDBusVariant& data, uint timestamp);
    Q_SCRIPTABLE QList<int> EventGroup(const DBusMenuEventList& events);
    Q_SCRIPTABLE bool AboutToShow(int id);
    Q_SCRIPTABLE QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors);

signals:
    Q_SCRIPTABLE void ItemsPropertiesUpdated(const DBusMenuItemList& updatedProps,
                                             const DBusMenuItemKeysList& removedProps);
    Q_SCRIPTABLE void LayoutUpdated(uint revision, int parent);
    Q_SCRIPTABLE void ItemActivationRequested(int id, uint timestamp);
    // A host's click on an entry has run the entry's action (not exported).
    void clickHandled();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // At most this many unknown ids are reported back to a host.
    static constexpr int kMaxReportedIds = 64;
    bool knownId(int id) const;
    // The menu's action with that id, or none.
    QAction* actionFor(int id) const;
    // The known ids of `ids`, each once, in their first order.
    QList<int> knownIds(const QList<int>& ids) const;
    // The unknown ids of `ids`, each once, at most kMaxReportedIds of them.
    QList<int> unknownIds(const QList<int>& ids) const;
    QVariantMap properties(int id, const QStringList& names) const;
    // Activates the item `id` on a "clicked" event; false for an unknown id.
    bool handleEvent(int id, const QString& eventId);
    // A change of the menu's actions, told to hosts once the current event is done: as a new
    // layout, and an entry's own change (its text, say) also as new properties of that entry,
    // which keeps its id and so the host's item for it (hosts read only the entries' types with
    // the layout).
    void menuChanged(const QAction* action, QEvent::Type change);
    // Entries changed in place since hosts were last told.

    QPointer<QMenu> menu_;
    // Each action keeps its id while it is in the menu, and an id is never given to another
    // action: hosts keep an item's widget by its id, and one made for an entry does not turn
    // into a separator (libdbusmenu draws that as a blank entry).
    QHash<const QAction*, int> ids_;
    int nextId_ = 1;
    uint revision_ = 1;
    bool updatePending_ = false;
    QSet<int> changedIds_;
};
