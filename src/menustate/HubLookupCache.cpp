#include "menustate/HubLookupCache.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace {

// Far more than a day of publishers; a file larger than this is not ours and reads as empty.
constexpr qint64 largestOwnersFile = 4 * 1024 * 1024;
// An avatar is a small picture; anything larger is not kept.
constexpr qint64 largestAvatar = 2 * 1024 * 1024;

QString kindName(HubLookupCache::Kind kind)
{
    switch (kind) {
    case HubLookupCache::Kind::organization:
        return QStringLiteral("organization");
    case HubLookupCache::Kind::user:
        return QStringLiteral("user");
    case HubLookupCache::Kind::none:
        break;
    }
    return QStringLiteral("none");
}

std::optional<HubLookupCache::Kind> kindNamed(const QString& name)
{
    if (name == QLatin1String("organization"))
        return HubLookupCache::Kind::organization;
    if (name == QLatin1String("user"))
        return HubLookupCache::Kind::user;
    if (name == QLatin1String("none"))
        return HubLookupCache::Kind::none;
    return std::nullopt;
}

std::optional<QString> stringOf(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

bool isFresh(qint64 fetchedAt, const QDateTime& now)
{
    const qint64 age = now.toSecsSinceEpoch() - fetchedAt;
    return age >= 0 && age < HubLookupCache::freshSeconds;
}

}   // namespace

HubLookupCache::HubLookupCache(QString cacheFolder) : folder(std::move(cacheFolder)) {}

QString HubLookupCache::defaultFolder()
{
    QString base = qEnvironmentVariable("XDG_CACHE_HOME");
    // A relative value is no cache folder: the desktop's own tools ignore it too.
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.cache");
    return base + QStringLiteral("/larkspan/hub-lookups");
}

void HubLookupCache::loadOnce() const
{
    if (loaded)
        return;
    loaded = true;
    QFile file(folder + QStringLiteral("/owners.json"));
    if (!file.open(QIODevice::ReadOnly) || file.size() > largestOwnersFile)
        return;
    const QJsonObject root = QJsonDocument::fromJson(file.read(largestOwnersFile)).object();
    if (root.value(QStringLiteral("version")).toInt() != 1)
        return;
    const QJsonObject entries = root.value(QStringLiteral("owners")).toObject();
    for (auto it = entries.constBegin(); it != entries.constEnd(); ++it) {
        const QJsonObject object = it.value().toObject();
        const std::optional<Kind> kind = kindNamed(object.value(QStringLiteral("kind")).toString());
        const QJsonValue fetched = object.value(QStringLiteral("fetched"));
        if (!kind || !fetched.isDouble())
            continue;
        Entry entry;
        entry.owner.kind = *kind;
        entry.owner.overview.avatarUrl = stringOf(object, "avatarUrl");
        entry.owner.overview.fullname = stringOf(object, "fullname");
        entry.fetchedAt = fetched.toInteger();
        owners.insert(it.key(), entry);
    }
}

void HubLookupCache::save() const
{
    QJsonObject entries;
    for (auto it = owners.constBegin(); it != owners.constEnd(); ++it) {
        QJsonObject object{{QStringLiteral("kind"), kindName(it->owner.kind)},
                           {QStringLiteral("fetched"), it->fetchedAt}};
        if (it->owner.overview.avatarUrl)
            object.insert(QStringLiteral("avatarUrl"), *it->owner.overview.avatarUrl);
        if (it->owner.overview.fullname)
            object.insert(QStringLiteral("fullname"), *it->owner.overview.fullname);
        entries.insert(it.key(), object);
    }
    if (!QDir().mkpath(folder))
        return;
    // Whole or not at all: a reader never sees half a file.
    QSaveFile file(folder + QStringLiteral("/owners.json"));
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(QJsonDocument(QJsonObject{{QStringLiteral("version"), 1}, {QStringLiteral("owners"), entries}})
                   .toJson(QJsonDocument::Compact));
    file.commit();
}

std::optional<HubLookupCache::Owner> HubLookupCache::owner(const QString& name, const QDateTime& now) const
{
    loadOnce();
    const auto found = owners.constFind(name);
    if (found == owners.constEnd() || !isFresh(found->fetchedAt, now))
        return std::nullopt;
    return found->owner;
}

std::optional<HubLookupCache::Kind> HubLookupCache::lastKind(const QString& name) const
{
    loadOnce();
    const auto found = owners.constFind(name);
    return found == owners.constEnd() ? std::nullopt : std::optional<Kind>(found->owner.kind);
}

void HubLookupCache::storeOwner(const QString& name, const Owner& owner, const QDateTime& now)
{
    loadOnce();
    const qint64 time = now.toSecsSinceEpoch();
    // Entries past their day are dropped as the file is written again.
    for (auto it = owners.begin(); it != owners.end();) {
        if (!isFresh(it->fetchedAt, now))
            it = owners.erase(it);
        else
            ++it;
    }
    owners.insert(name, Entry{owner, time});
    save();
}

QString HubLookupCache::avatarPath(const QString& url) const
{
    // Named by a digest of the address: nothing from the network becomes a path.
    return folder + QStringLiteral("/avatars/") +
           QString::fromLatin1(QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha256).toHex());
}

std::optional<QByteArray> HubLookupCache::avatar(const QString& url, const QDateTime& now) const
{
    QFile file(avatarPath(url));
    const QFileInfo info(file);
    if (!info.isFile() || info.size() > largestAvatar || !isFresh(info.lastModified().toSecsSinceEpoch(), now) ||
        !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.read(largestAvatar);
}

void HubLookupCache::storeAvatar(const QString& url, const QByteArray& bytes, const QDateTime& now)
{
    if (bytes.size() > largestAvatar || !QDir().mkpath(folder + QStringLiteral("/avatars")))
        return;
    QSaveFile file(avatarPath(url));
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(bytes);
    if (file.commit()) {
        QFile written(avatarPath(url));
        if (written.open(QIODevice::ReadWrite))
            written.setFileTime(now, QFileDevice::FileModificationTime);
    }
}
