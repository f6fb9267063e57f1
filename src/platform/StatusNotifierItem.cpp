#include "platform/StatusNotifierItem.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QImage>
#include <QtEndian>

QDBusArgument& operator<<(QDBusArgument& argument, const StatusNotifierPixmap& pixmap)
{
    argument.beginStructure();
    argument << pixmap.width << pixmap.height << pixmap.argb;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, StatusNotifierPixmap& pixmap)
{
    argument.beginStructure();
    argument >> pixmap.width >> pixmap.height >> pixmap.argb;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const StatusNotifierToolTip& tip)
{
    argument.beginStructure();
    argument << tip.iconName << tip.iconPixmaps << tip.title << tip.description;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, StatusNotifierToolTip& tip)
{
    argument.beginStructure();
    argument >> tip.iconName >> tip.iconPixmaps >> tip.title >> tip.description;
    argument.endStructure();
    return argument;
}

namespace {

constexpr int hostIconSizes[] = {16, 22, 24, 32, 48, 64};
const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");

}   // namespace

StatusNotifierPixmaps statusNotifierPixmaps(const QIcon& icon)
{
    StatusNotifierPixmaps result;
    for (const int size : hostIconSizes) {
        const QImage image = icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
        if (image.isNull())
            continue;
        StatusNotifierPixmap pixmap{image.width(), image.height(), {}};
        pixmap.argb.resize(qsizetype(image.width()) * image.height() * 4);
        auto* out = reinterpret_cast<quint32*>(pixmap.argb.data());
        for (int y = 0; y < image.height(); ++y) {
            const auto* line = reinterpret_cast<const quint32*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x)
                *out++ = qToBigEndian(line[x]);
        }
        result.append(pixmap);
    }
    return result;
}

StatusNotifierItem::StatusNotifierItem(const QDBusConnection& bus, const QString& menuPath, QObject* parent)
    : QObject(parent), connection(bus),
      service(QStringLiteral("org.kde.StatusNotifierItem-%1-1").arg(QCoreApplication::applicationPid())), menu(menuPath)
{
    static const bool typesRegistered = [] {
        qDBusRegisterMetaType<StatusNotifierPixmap>();
        qDBusRegisterMetaType<StatusNotifierPixmaps>();
        qDBusRegisterMetaType<StatusNotifierToolTip>();
        return true;
    }();
    Q_UNUSED(typesRegistered);
    new StatusNotifierItemAdaptor(this);
    if (!connection.isConnected())
        return;
    exported = connection.registerObject(itemPath, this) && connection.registerService(service);
    watcher = new QDBusServiceWatcher(watcherService, connection, QDBusServiceWatcher::WatchForRegistration, this);
    connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, &StatusNotifierItem::registerWithWatcher);
    if (connection.interface() && connection.interface()->isServiceRegistered(watcherService))
        registerWithWatcher();
}

StatusNotifierItem::~StatusNotifierItem()
{
    if (!exported)
        return;
    connection.unregisterService(service);
    connection.unregisterObject(itemPath);
}

void StatusNotifierItem::registerWithWatcher()
{
    if (!exported)
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(watcherService, watcherPath, watcherService,
                                                       QStringLiteral("RegisterStatusNotifierItem"));
    call << service;
    const QDBusPendingCall pending = connection.asyncCall(call);
    auto* answer = new QDBusPendingCallWatcher(pending, this);
    connect(answer, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        if (!finished->isError())
            Q_EMIT registeredWithWatcher();
    });
}

void StatusNotifierItem::setIcon(const QIcon& icon)
{
    pixmaps = statusNotifierPixmaps(icon);
    Q_EMIT NewIcon();
}

void StatusNotifierItem::setToolTip(const QString& title)
{
    if (title == toolTip)
        return;
    toolTip = title;
    Q_EMIT NewToolTip();
}

StatusNotifierItemAdaptor::StatusNotifierItemAdaptor(StatusNotifierItem* item_)
    : QDBusAbstractAdaptor(item_), item(item_)
{
    connect(item, &StatusNotifierItem::NewIcon, this, &StatusNotifierItemAdaptor::NewIcon);
    connect(item, &StatusNotifierItem::NewToolTip, this, &StatusNotifierItemAdaptor::NewToolTip);
}

StatusNotifierToolTip StatusNotifierItemAdaptor::toolTip() const
{
    StatusNotifierToolTip tip;
    tip.title = item->toolTip;
    return tip;
}

void StatusNotifierItemAdaptor::Activate(int, int, const QDBusMessage& message)
{
    // The menu is what a click shows: "no such method" makes the host open it.
    message.setDelayedReply(true);
    item->connection.send(
        message.createErrorReply(QDBusError::UnknownMethod, QStringLiteral("The item is a menu: show its menu.")));
}

void StatusNotifierItemAdaptor::SecondaryActivate(int, int) {}

void StatusNotifierItemAdaptor::ContextMenu(int, int)
{
    Q_EMIT item->activated();
}

void StatusNotifierItemAdaptor::Scroll(int, const QString&) {}
