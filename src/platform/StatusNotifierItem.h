#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QIcon>
#include <QList>
#include <QObject>
#include <QString>

class QDBusServiceWatcher;

// One image of an icon as a StatusNotifierItem sends it: width, height and ARGB32 pixels in network
// byte order.
struct StatusNotifierPixmap {
    int width = 0;
    int height = 0;
    QByteArray argb;
};
using StatusNotifierPixmaps = QList<StatusNotifierPixmap>;
struct StatusNotifierToolTip {
    QString iconName;
    StatusNotifierPixmaps iconPixmaps;
    QString title;
    QString description;
};
QDBusArgument& operator<<(QDBusArgument& argument, const StatusNotifierPixmap& pixmap);
const QDBusArgument& operator>>(const QDBusArgument& argument, StatusNotifierPixmap& pixmap);
QDBusArgument& operator<<(QDBusArgument& argument, const StatusNotifierToolTip& tip);
const QDBusArgument& operator>>(const QDBusArgument& argument, StatusNotifierToolTip& tip);
Q_DECLARE_METATYPE(StatusNotifierPixmap)
Q_DECLARE_METATYPE(StatusNotifierToolTip)

// The images of `icon` at the sizes tray hosts draw, as the protocol sends them.
StatusNotifierPixmaps statusNotifierPixmaps(const QIcon& icon);

// The application's icon in a tray that speaks the StatusNotifierItem protocol (org.kde.StatusNotifierItem
// on the session bus: waybar, KDE Plasma, GNOME's AppIndicator extension), with a menu the host draws
// itself (the DBusMenu at `menuPath`). It says it is a menu (ItemIsMenu), so a host opens that menu
// beside the icon on every click, where QSystemTrayIcon's item asks hosts to send it a click it could
// only answer with a window the compositor places.
//
// A primary click that a host turns into Activate (KDE Plasma does, whatever ItemIsMenu says) is
// answered with an error, as items without an Activate method (those of libappindicator) answer it: the
// host then opens the menu instead. ContextMenu, from a host that cannot draw menus, reports activated.
//
// It registers with the StatusNotifierWatcher whenever one owns its name, also one that starts after
// the item or again after a restart of the panel. Main thread only.
class StatusNotifierItem : public QObject {
    Q_OBJECT
public:
    static inline const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
    static inline const QString itemPath = QStringLiteral("/StatusNotifierItem");

    StatusNotifierItem(const QDBusConnection& bus, const QString& menuPath, QObject* parent = nullptr);
    ~StatusNotifierItem() override;

    // Whether the item's name and object are on the bus.
    bool isExported() const { return exported; }
    // The bus name the item is known by.
    const QString& serviceName() const { return service; }

    void setIcon(const QIcon& icon);
    void setToolTip(const QString& title);
    const StatusNotifierPixmaps& iconPixmaps() const { return pixmaps; }
    const QString& toolTipTitle() const { return toolTip; }

Q_SIGNALS:
    // A host that cannot draw the menu asked the item to show it.
    void activated();
    // A watcher took the item's registration (again).
    void registeredWithWatcher();

    // Relayed over D-Bus by the adaptor.
    void NewIcon();
    void NewToolTip();

private:
    void registerWithWatcher();

    QDBusConnection connection;
    QString service;
    QString menu;
    bool exported = false;
    StatusNotifierPixmaps pixmaps;
    QString toolTip;
    QDBusServiceWatcher* watcher = nullptr;

    friend class StatusNotifierItemAdaptor;
};

// The protocol's D-Bus face of a StatusNotifierItem.
class StatusNotifierItemAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconName READ iconName)
    Q_PROPERTY(StatusNotifierPixmaps IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ emptyName)
    Q_PROPERTY(StatusNotifierPixmaps OverlayIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionIconName READ emptyName)
    Q_PROPERTY(StatusNotifierPixmaps AttentionIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionMovieName READ emptyName)
    Q_PROPERTY(QString IconThemePath READ emptyName)
    Q_PROPERTY(StatusNotifierToolTip ToolTip READ toolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)
public:
    explicit StatusNotifierItemAdaptor(StatusNotifierItem* item);

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const { return QStringLiteral("larkspan"); }
    QString title() const { return QStringLiteral("Larkspan"); }
    QString status() const { return QStringLiteral("Active"); }
    int windowId() const { return 0; }
    QString iconName() const { return {}; }
    QString emptyName() const { return {}; }
    StatusNotifierPixmaps iconPixmap() const { return item->pixmaps; }
    StatusNotifierPixmaps noPixmaps() const { return {}; }
    StatusNotifierToolTip toolTip() const;
    bool itemIsMenu() const { return true; }
    QDBusObjectPath menu() const { return QDBusObjectPath(item->menu); }

public Q_SLOTS:
    void Activate(int x, int y, const QDBusMessage& message);
    void SecondaryActivate(int x, int y);
    void ContextMenu(int x, int y);
    void Scroll(int delta, const QString& orientation);

Q_SIGNALS:
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    void NewStatus(const QString& status);

private:
    StatusNotifierItem* item;
};
