#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusVariant>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>

class QAction;
class QMenu;

// One item of a menu as the com.canonical.dbusmenu protocol sends it: its id, its properties and,
// for a submenu, its children (each wrapped in a variant, as the protocol's signature (ia{sv}av) says).
struct DBusMenuLayoutItem {
    int id = 0;
    QVariantMap properties;
    QList<DBusMenuLayoutItem> children;
};
struct DBusMenuItemProperties {
    int id = 0;
    QVariantMap properties;
};
struct DBusMenuItemKeys {
    int id = 0;
    QStringList names;
};
struct DBusMenuEvent {
    int id = 0;
    QString eventId;
    QDBusVariant data;
    uint timestamp = 0;
};
QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuLayoutItem& item);
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuLayoutItem& item);
QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuItemProperties& item);
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuItemProperties& item);
QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuItemKeys& item);
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuItemKeys& item);
QDBusArgument& operator<<(QDBusArgument& argument, const DBusMenuEvent& event);
const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMenuEvent& event);
Q_DECLARE_METATYPE(DBusMenuLayoutItem)
Q_DECLARE_METATYPE(DBusMenuItemProperties)
Q_DECLARE_METATYPE(DBusMenuItemKeys)
Q_DECLARE_METATYPE(DBusMenuEvent)

// How a tray host turns a label it receives into the text it shows.
enum class MenuLabelReading {
    // The protocol's rule, as libdbusmenu's hosts (KDE Plasma, waybar) read it: an underscore before
    // a character marks a mnemonic and is hidden, a doubled one shows as one.
    mnemonics,
    // GNOME Shell's AppIndicator extension hides only the first underscore that precedes another
    // character and shows the rest as sent, a doubled one as two.
    firstMnemonicOnly,
};

// The reading of the tray host the desktop session runs: GNOME's extension where the session is
// GNOME (XDG_CURRENT_DESKTOP), the protocol's rule elsewhere.
MenuLabelReading sessionMenuLabelReading();

// The label to send so that the host shows Qt's text with every underscore ("Q4_K_M" stays
// readable): each one doubled for the protocol's rule; for GNOME's extension, the text as it is
// behind one leading underscore, which is the one it hides. Qt's "&&" is a literal ampersand and a
// lone "&" (Qt's mnemonic) is dropped.
QString dbusMenuLabel(const QString& qtText, MenuLabelReading reading = MenuLabelReading::mnemonics);

// Exports a QMenu of plain QActions (and submenus of them) over D-Bus as com.canonical.dbusmenu, the
// menu a StatusNotifierItem names: the tray host draws it itself, beside its icon, and reports clicks
// back. Texts, enabled flags, separators, check marks and submenus are sent; widget actions are not
// (a host cannot draw them). Item ids are given per QAction and kept while the action lives.
//
// The owner calls layoutChanged() after changing the menu's actions, so hosts fetch it again. A click
// in the host triggers the action on the next turn of the event loop. Main thread only.
class DBusMenuExporter : public QObject {
    Q_OBJECT
public:
    // Registers the menu at `path` on `bus`; the menu must outlive the exporter.
    DBusMenuExporter(QMenu* menu, const QDBusConnection& bus, const QString& path, QObject* parent = nullptr);
    ~DBusMenuExporter() override;

    bool isRegistered() const { return registered; }
    quint32 revision() const { return layoutRevision; }
    void layoutChanged();

    // What the protocol asks for, also used by the adaptor.
    DBusMenuLayoutItem layout(int parentID, int depth, const QStringList& names);
    QList<DBusMenuItemProperties> groupProperties(const QList<int>& ids, const QStringList& names);
    // Whether an item of that id exists.
    bool handleEvent(int id, const QString& eventID);
    bool aboutToShow(int id);

Q_SIGNALS:
    // The host is about to show the menu (its root), or closed it.
    void aboutToShowRequested();
    void closed();
    // Relayed over D-Bus by the adaptor.
    void LayoutUpdated(uint revision, int parent);
    void ItemsPropertiesUpdated(const QList<DBusMenuItemProperties>& updated, const QList<DBusMenuItemKeys>& removed);

private:
    int idOf(QAction* action);
    QAction* actionOf(int id) const;
    QVariantMap propertiesOf(QAction* action, const QStringList& names) const;
    DBusMenuLayoutItem itemOf(QAction* action, int depth, const QStringList& names);
    QList<DBusMenuLayoutItem> childrenOf(QMenu* menu, int depth, const QStringList& names);

    QPointer<QMenu> root;
    QDBusConnection connection;
    QString objectPath;
    MenuLabelReading labelReading = sessionMenuLabelReading();
    bool registered = false;
    quint32 layoutRevision = 1;
    int nextID = 1;
    QHash<QAction*, int> ids;
    QHash<int, QPointer<QAction>> actions;
};

// The protocol's D-Bus face of a DBusMenuExporter.
class DBusMenuAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)
public:
    explicit DBusMenuAdaptor(DBusMenuExporter* exporter);

    uint version() const { return 3; }
    QString textDirection() const { return QStringLiteral("ltr"); }
    QString status() const { return QStringLiteral("normal"); }
    QStringList iconThemePath() const { return {}; }

public Q_SLOTS:
    uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames, DBusMenuLayoutItem& layout);
    QList<DBusMenuItemProperties> GetGroupProperties(const QList<int>& ids, const QStringList& propertyNames);
    QDBusVariant GetProperty(int id, const QString& name);
    void Event(int id, const QString& eventId, const QDBusVariant& data, uint timestamp);
    QList<int> EventGroup(const QList<DBusMenuEvent>& events);
    bool AboutToShow(int id);
    QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors);

Q_SIGNALS:
    void LayoutUpdated(uint revision, int parent);
    void ItemsPropertiesUpdated(const QList<DBusMenuItemProperties>& updatedProps,
                                const QList<DBusMenuItemKeys>& removedProps);
    void ItemActivationRequested(int id, uint timestamp);

private:
    DBusMenuExporter* exporter;
};
