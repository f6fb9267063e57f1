#include "platform/DBusMenuExporter.h"

#include <QAction>
#include <QActionGroup>
#include <QBuffer>
#include <QDBusArgument>
#include <QDBusMetaType>
#include <QIcon>
#include <QMenu>
#include <QMetaObject>

#include <functional>

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuLayoutItem& item)
{
    argument.beginStructure();
    argument << item.id << item.properties;
    argument.beginArray(qMetaTypeId<QDBusVariant>());
    for (const DBusMenuLayoutItem& child : item.children)
        argument << QDBusVariant(QVariant::fromValue(child));
    argument.endArray();
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuLayoutItem& item)
{
    argument.beginStructure();
    argument >> item.id >> item.properties;
    argument.beginArray();
    item.children.clear();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        item.children.append(qdbus_cast<DBusMenuLayoutItem>(child.variant()));
    }
    argument.endArray();
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuItemProperties& item)
{
    argument.beginStructure();
    argument << item.id << item.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuItemProperties& item)
{
    argument.beginStructure();
    argument >> item.id >> item.properties;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuItemKeys& item)
{
    argument.beginStructure();
    argument << item.id << item.names;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuItemKeys& item)
{
    argument.beginStructure();
    argument >> item.id >> item.names;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuEvent& event)
{
    argument.beginStructure();
    argument << event.id << event.eventId << event.data << event.timestamp;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuEvent& event)
{
    argument.beginStructure();
    argument >> event.id >> event.eventId >> event.data >> event.timestamp;
    argument.endStructure();
    return argument;
}

namespace {

void registerTypes()
{
    static const bool done = [] {
        qDBusRegisterMetaType<DBusMenuLayoutItem>();
        qDBusRegisterMetaType<DBusMenuItemProperties>();
        qDBusRegisterMetaType<QList<DBusMenuItemProperties>>();
        qDBusRegisterMetaType<DBusMenuItemKeys>();
        qDBusRegisterMetaType<QList<DBusMenuItemKeys>>();
        qDBusRegisterMetaType<DBusMenuEvent>();
        qDBusRegisterMetaType<QList<DBusMenuEvent>>();
        return true;
    }();
    Q_UNUSED(done);
}

// The PNG of an action's icon, for hosts that draw item icons.
QByteArray iconData(const QIcon& icon)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    icon.pixmap(16, 16).toImage().save(&buffer, "PNG");
    return png;
}

}   // namespace

MenuLabelReading sessionMenuLabelReading()
{
    const QStringList desktops = qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'));
    return desktops.contains(QLatin1String("GNOME"), Qt::CaseInsensitive) ? MenuLabelReading::firstMnemonicOnly
                                                                          : MenuLabelReading::mnemonics;
}

QString dbusMenuLabel(const QString& qtText, MenuLabelReading reading)
{
    if (qtText.isEmpty())
        return {};
    const bool doubled = reading == MenuLabelReading::mnemonics;
    QString label;
    label.reserve(qtText.size() + 1);
    if (!doubled)
        label += QLatin1Char('_');
    for (qsizetype i = 0; i < qtText.size(); ++i) {
        const QChar c = qtText.at(i);
        if (c == QLatin1Char('_')) {
            label += doubled ? QStringLiteral("__") : QStringLiteral("_");
        } else if (c == QLatin1Char('&')) {
            if (i + 1 < qtText.size() && qtText.at(i + 1) == QLatin1Char('&')) {
                label += QLatin1Char('&');
                ++i;
            }
        } else {
            label += c;
        }
    }
    return label;
}

DBusMenuExporter::DBusMenuExporter(QMenu* menu, const QDBusConnection& bus, const QString& path, QObject* parent)
    : QObject(parent), root(menu), connection(bus), objectPath(path)
{
    registerTypes();
    new DBusMenuAdaptor(this);
    registered = connection.isConnected() && connection.registerObject(objectPath, this);
}

DBusMenuExporter::~DBusMenuExporter()
{
    if (registered)
        connection.unregisterObject(objectPath);
}

void DBusMenuExporter::layoutChanged()
{
    // Ids of actions that are gone are forgotten, so a recycled pointer never takes an old id.
    for (auto it = actions.begin(); it != actions.end();) {
        if (!it.value()) {
            it = actions.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = ids.begin(); it != ids.end();) {
        if (!actions.contains(it.value()))
            it = ids.erase(it);
        else
            ++it;
    }
    ++layoutRevision;
    Q_EMIT LayoutUpdated(layoutRevision, 0);
}

int DBusMenuExporter::idOf(QAction* action)
{
    const auto found = ids.constFind(action);
    if (found != ids.constEnd() && actions.value(*found) == action)
        return *found;
    const int id = nextID++;
    ids.insert(action, id);
    actions.insert(id, action);
    return id;
}

QAction* DBusMenuExporter::actionOf(int id) const
{
    return actions.value(id).data();
}

QVariantMap DBusMenuExporter::propertiesOf(QAction* action, const QStringList& names) const
{
    QVariantMap properties;
    if (action->isSeparator()) {
        properties.insert(QStringLiteral("type"), QStringLiteral("separator"));
    } else {
        properties.insert(QStringLiteral("label"), dbusMenuLabel(action->text(), labelReading));
        if (!action->isEnabled())
            properties.insert(QStringLiteral("enabled"), false);
        if (action->isCheckable()) {
            properties.insert(QStringLiteral("toggle-type"),
                              action->actionGroup() && action->actionGroup()->isExclusive()
                                  ? QStringLiteral("radio")
                                  : QStringLiteral("checkmark"));
            properties.insert(QStringLiteral("toggle-state"), action->isChecked() ? 1 : 0);
        }
        if (action->menu())
            properties.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
        if (!action->icon().isNull())
            properties.insert(QStringLiteral("icon-data"), iconData(action->icon()));
    }
    if (!action->isVisible())
        properties.insert(QStringLiteral("visible"), false);
    if (names.isEmpty())
        return properties;
    QVariantMap asked;
    for (const QString& name : names) {
        if (properties.contains(name))
            asked.insert(name, properties.value(name));
    }
    return asked;
}

QList<DBusMenuLayoutItem> DBusMenuExporter::childrenOf(QMenu* menu, int depth, const QStringList& names)
{
    QList<DBusMenuLayoutItem> children;
    if (!menu || depth == 0)
        return children;
    for (QAction* action : menu->actions())
        children.append(itemOf(action, depth < 0 ? -1 : depth - 1, names));
    return children;
}

DBusMenuLayoutItem DBusMenuExporter::itemOf(QAction* action, int depth, const QStringList& names)
{
    DBusMenuLayoutItem item;
    item.id = idOf(action);
    item.properties = propertiesOf(action, names);
    item.children = childrenOf(action->menu(), depth, names);
    return item;
}

DBusMenuLayoutItem DBusMenuExporter::layout(int parentID, int depth, const QStringList& names)
{
    if (parentID == 0 || !actionOf(parentID)) {
        DBusMenuLayoutItem item;
        item.properties.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
        item.children = childrenOf(root, depth, names);
        return item;
    }
    return itemOf(actionOf(parentID), depth, names);
}

QList<DBusMenuItemProperties> DBusMenuExporter::groupProperties(const QList<int>& idList, const QStringList& names)
{
    QList<DBusMenuItemProperties> result;
    for (const int id : idList) {
        if (id == 0) {
            result.append(DBusMenuItemProperties{0, {{QStringLiteral("children-display"), QStringLiteral("submenu")}}});
        } else if (QAction* action = actionOf(id)) {
            result.append(DBusMenuItemProperties{id, propertiesOf(action, names)});
        }
    }
    return result;
}

bool DBusMenuExporter::handleEvent(int id, const QString& eventID)
{
    if (id == 0) {
        if (eventID == QLatin1String("opened"))
            Q_EMIT aboutToShowRequested();
        else if (eventID == QLatin1String("closed"))
            Q_EMIT closed();
        return true;
    }
    QAction* action = actionOf(id);
    if (!action)
        return false;
    if (eventID == QLatin1String("clicked") && action->isEnabled() && !action->menu()) {
        // Not inside the D-Bus call: the action may rebuild the menu the host is asking about.
        const QPointer<QAction> clicked = action;
        QMetaObject::invokeMethod(
            this,
            [clicked] {
                if (clicked)
                    clicked->trigger();
            },
            Qt::QueuedConnection);
    }
    return true;
}

bool DBusMenuExporter::aboutToShow(int id)
{
    if (id == 0)
        Q_EMIT aboutToShowRequested();
    // The layout is always current: the owner announces every change.
    return false;
}

DBusMenuAdaptor::DBusMenuAdaptor(DBusMenuExporter* exporter_) : QDBusAbstractAdaptor(exporter_), exporter(exporter_)
{
    connect(exporter, &DBusMenuExporter::LayoutUpdated, this, &DBusMenuAdaptor::LayoutUpdated);
    connect(exporter, &DBusMenuExporter::ItemsPropertiesUpdated, this, &DBusMenuAdaptor::ItemsPropertiesUpdated);
}

uint DBusMenuAdaptor::GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                                DBusMenuLayoutItem& layout)
{
    layout = exporter->layout(parentId, recursionDepth, propertyNames);
    return exporter->revision();
}

QList<DBusMenuItemProperties> DBusMenuAdaptor::GetGroupProperties(const QList<int>& ids,
                                                                  const QStringList& propertyNames)
{
    return exporter->groupProperties(ids, propertyNames);
}

QDBusVariant DBusMenuAdaptor::GetProperty(int id, const QString& name)
{
    const QList<DBusMenuItemProperties> found = exporter->groupProperties({id}, {name});
    // An item without that property answers an empty text: a variant must hold something.
    return QDBusVariant(found.isEmpty() ? QVariant(QString()) : found.first().properties.value(name, QString()));
}

void DBusMenuAdaptor::Event(int id, const QString& eventId, const QDBusVariant&, uint)
{
    exporter->handleEvent(id, eventId);
}

QList<int> DBusMenuAdaptor::EventGroup(const QList<DBusMenuEvent>& events)
{
    QList<int> errors;
    for (const DBusMenuEvent& event : events) {
        if (!exporter->handleEvent(event.id, event.eventId))
            errors.append(event.id);
    }
    return errors;
}

bool DBusMenuAdaptor::AboutToShow(int id)
{
    return exporter->aboutToShow(id);
}

QList<int> DBusMenuAdaptor::AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors)
{
    idErrors.clear();
    for (const int id : ids)
        exporter->aboutToShow(id);
    return {};
}
