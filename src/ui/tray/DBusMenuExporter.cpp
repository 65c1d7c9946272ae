#include "ui/tray/DBusMenuExporter.h"

#include <utility>
#include <vector>

#include <QAction>
#include <QActionEvent>
#include <QDBusMetaType>
#include <QEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QSet>

QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuLayoutItem& item) {
    arg.beginStructure();
    arg << item.id << item.properties;
    arg.beginArray(qMetaTypeId<QDBusVariant>());
    for (const DBusMenuLayoutItem& child : item.children)
        arg << QDBusVariant(QVariant::fromValue(child));
    arg.endArray();
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuLayoutItem& item) {
    arg.beginStructure();
    arg >> item.id >> item.properties;
    item.children.clear();
    arg.beginArray();
    while (!arg.atEnd()) {
        QDBusVariant child;
        arg >> child;
        item.children.append(qdbus_cast<DBusMenuLayoutItem>(child.variant()));
    }
    arg.endArray();
    arg.endStructure();
    return arg;
}

QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuItem& item) {
    arg.beginStructure();
    arg << item.id << item.properties;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuItem& item) {
    arg.beginStructure();
    arg >> item.id >> item.properties;
    arg.endStructure();
    return arg;
}

QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuItemKeys& item) {
    arg.beginStructure();
    arg << item.id << item.names;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuItemKeys& item) {
    arg.beginStructure();
    arg >> item.id >> item.names;
    arg.endStructure();
    return arg;
}

QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuEvent& event) {
    arg.beginStructure();
    arg << event.id << event.eventId << event.data << event.timestamp;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuEvent& event) {
    arg.beginStructure();
    arg >> event.id >> event.eventId >> event.data >> event.timestamp;
    arg.endStructure();
    return arg;
}

namespace {
// dbusmenu marks the access key with "_" where Qt uses "&".
QString dbusLabel(const QString& text) {
    QString out;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'_') {
            out += QStringLiteral("__");
        } else if (c == u'&') {
            if (i + 1 < text.size() && text[i + 1] == u'&')
                out += text[++i];
            else
                out += u'_';
        } else {
            out += c;
        }
    }
    return out;
}
} // namespace

DBusMenuExporter::DBusMenuExporter(QMenu* menu, QObject* parent) : QObject(parent), menu_(menu) {
    for (const QAction* action : menu->actions())
        ids_.insert(action, nextId_++);
    menu->installEventFilter(this);
}

void DBusMenuExporter::registerTypes() {
    qDBusRegisterMetaType<DBusMenuLayoutItem>();
    qDBusRegisterMetaType<DBusMenuItem>();
    qDBusRegisterMetaType<DBusMenuItemList>();
    qDBusRegisterMetaType<DBusMenuItemKeys>();
    qDBusRegisterMetaType<DBusMenuItemKeysList>();
    qDBusRegisterMetaType<DBusMenuEvent>();
    qDBusRegisterMetaType<DBusMenuEventList>();
    qDBusRegisterMetaType<QList<int>>();
    // QtDBus finds a slot's or signal's argument types by the names the declarations use; the
    // list types are registered above as QList<...>, so the aliases need their own names, or the
    // methods and signals that take them are silently left out of the interface.
    qRegisterMetaType<DBusMenuItemList>("DBusMenuItemList");
    qRegisterMetaType<DBusMenuItemKeysList>("DBusMenuItemKeysList");
    qRegisterMetaType<DBusMenuEventList>("DBusMenuEventList");
}

QString DBusMenuExporter::textDirection() const {
    return QGuiApplication::layoutDirection() == Qt::RightToLeft ? QStringLiteral("rtl") : QStringLiteral("ltr");
}

bool DBusMenuExporter::knownId(int id) const { return menu_ && (id == 0 || actionFor(id)); }

QAction* DBusMenuExporter::actionFor(int id) const {
    if (!menu_ || id <= 0)
        return nullptr;
    for (QAction* action : menu_->actions())
        if (ids_.value(action) == id)
            return action;
    return nullptr;
}

QVariantMap DBusMenuExporter::properties(int id, const QStringList& names) const {
    QVariantMap all;
    if (id == 0) {
        all.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
    } else {
        const QAction* action = actionFor(id);
        if (action->isSeparator()) {
            all.insert(QStringLiteral("type"), QStringLiteral("separator"));
        } else {
            all.insert(QStringLiteral("label"), dbusLabel(action->text()));
            // dbusmenu's defaults are "enabled" and "visible"; only the exceptions are sent.
            if (!action->isEnabled())
                all.insert(QStringLiteral("enabled"), false);
        }
        if (!action->isVisible())
            all.insert(QStringLiteral("visible"), false);
    }
    if (names.isEmpty())
        return all;
    QVariantMap some;
    for (const QString& name : names)
        if (all.contains(name))
            some.insert(name, all.value(name));
    return some;
}

uint DBusMenuExporter::GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                                 DBusMenuLayoutItem& layout) {
    if (!knownId(parentId)) {
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("unknown menu item %1").arg(parentId));
        return revision_;
    }
    layout.id = parentId;
    layout.properties = properties(parentId, propertyNames);
    layout.children.clear();
    if (parentId == 0 && recursionDepth != 0) {
        for (const QAction* action : menu_->actions()) {
            const int id = ids_.value(action);
            layout.children.append({id, properties(id, propertyNames), {}});
        }
    }
    return revision_;
}

QList<int> DBusMenuExporter::knownIds(const QList<int>& ids) const {
    // A host may ask for any list, duplicates included: each known item is answered once, so the
    // reply never grows past the menu however long the request.
    QList<int> out;
    QSet<int> seen;
    for (int id : ids)
        if (!seen.contains(id) && knownId(id)) {
            seen.insert(id);
            out.append(id);
        }
    return out;
}

QList<int> DBusMenuExporter::unknownIds(const QList<int>& ids) const {
    QList<int> out;
    for (int id : ids) {
        if (out.size() >= kMaxReportedIds)
            break;
        if (!knownId(id) && !out.contains(id))
            out.append(id);
    }
    return out;
}

DBusMenuItemList DBusMenuExporter::GetGroupProperties(const QList<int>& ids, const QStringList& propertyNames) {
    DBusMenuItemList out;
    for (int id : knownIds(ids))
        out.append({id, properties(id, propertyNames)});
    return out;
}

QDBusVariant DBusMenuExporter::GetProperty(int id, const QString& name) {
    const QVariantMap props = knownId(id) ? properties(id, {name}) : QVariantMap();
    if (!props.contains(name)) {
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("no property %1 on item %2").arg(name).arg(id));
        return QDBusVariant(QVariant(0));
    }
    return QDBusVariant(props.value(name));
}

bool DBusMenuExporter::handleEvent(int id, const QString& eventId) {
    if (!knownId(id))
        return false;
    if (id == 0 || eventId != QLatin1String("clicked"))
        return true;
    QPointer<QAction> action = actionFor(id);
    // After the reply: the action may quit the application or open a window.
    QMetaObject::invokeMethod(
        this,
        [this, action] {
            if (action && action->isEnabled())
                action->trigger();
            emit clickHandled();
        },
        Qt::QueuedConnection);
    return true;
}

void DBusMenuExporter::Event(int id, const QString& eventId, const QDBusVariant&, uint) {
    if (!handleEvent(id, eventId))
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("unknown menu item %1").arg(id));
}

QList<int> DBusMenuExporter::EventGroup(const DBusMenuEventList& events) {
    QList<int> all;
    QList<int> clicked;
    for (const DBusMenuEvent& e : events) {
        all.append(e.id);
        if (e.eventId == QLatin1String("clicked"))
            clicked.append(e.id);
    }
    // One click per item at most, however often the host repeats it.
    for (int id : knownIds(clicked))
        handleEvent(id, QStringLiteral("clicked"));
    return unknownIds(all);
}

bool DBusMenuExporter::AboutToShow(int id) {
    // The menu fills itself when it is about to show (the figures' reset times move on); the host
    // is told whether the layout changed meanwhile.
    if (id != 0 || !menu_)
        return false;
    const uint before = revision_;
    QMetaObject::invokeMethod(menu_.data(), "aboutToShow", Qt::DirectConnection);
    return revision_ != before;
}

QList<int> DBusMenuExporter::AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors) {
    idErrors = unknownIds(ids);
    if (knownIds(ids).contains(0) && AboutToShow(0))
        return {0};
    return {};
}

bool DBusMenuExporter::eventFilter(QObject* watched, QEvent* event) {
    if (watched == menu_ && (event->type() == QEvent::ActionAdded || event->type() == QEvent::ActionRemoved ||
                             event->type() == QEvent::ActionChanged)) {
        const QAction* action = static_cast<QActionEvent*>(event)->action();
        if (event->type() == QEvent::ActionAdded)
            ids_.insert(action, nextId_++);
        else if (event->type() == QEvent::ActionRemoved)
            ids_.remove(action);
        menuChanged(action, event->type());
    }
    return QObject::eventFilter(watched, event);
}

void DBusMenuExporter::menuChanged(const QAction* action, QEvent::Type change) {
    // Every change makes a new revision at once, for hosts that read in between. A rebuild
    // changes several actions; hosts hear of it once, after it is done.
    ++revision_;
    if (change == QEvent::ActionChanged)
        changedIds_.insert(ids_.value(action));
    if (updatePending_)
        return;
    updatePending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            updatePending_ = false;
            // An entry's properties are sent whole; the ones it no longer has (the defaults
            // "enabled" and "visible" are left out) are named as removed.
            static const QStringList kOptional{QStringLiteral("enabled"), QStringLiteral("visible")};
            DBusMenuItemList updated;
            DBusMenuItemKeysList removed;
            for (int id : std::exchange(changedIds_, {})) {
                if (!knownId(id))
                    continue;
                const QVariantMap props = properties(id, {});
                updated.append({id, props});
                QStringList gone;
                for (const QString& name : kOptional)
                    if (!props.contains(name))
                        gone.append(name);
                if (!gone.isEmpty())
                    removed.append({id, gone});
            }
            if (!updated.isEmpty())
                emit ItemsPropertiesUpdated(updated, removed);
            emit LayoutUpdated(revision_, 0);
        },
        Qt::QueuedConnection);
}
