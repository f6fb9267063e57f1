#pragma once

#include "hub/HFOwner.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>

#include <optional>

// What the Explore tab learnt of the hub's publishers, kept on disk for a day so that a search does
// not ask the hub again for publishers it showed earlier: each owner's overview (or that the hub has
// none) with the kind of account that answered, and each avatar image's bytes by its URL. Lives in
// Larkspan's cache folder (${XDG_CACHE_HOME:-~/.cache}/larkspan/hub-lookups/), which may be deleted at
// any time: a missing, damaged or foreign file reads as empty. Nothing secret is kept. Main thread.
class HubLookupCache {
public:
    // How long a look-up stays good.
    static constexpr qint64 freshSeconds = 24 * 60 * 60;

    // The kind of account an owner's overview came from.
    enum class Kind { organization, user, none };

    struct Owner {
        Kind kind = Kind::none;   // none: neither overview exists
        HFOwner overview;
    };

    // folder: where the cache lives; defaultFolder() in the product.
    explicit HubLookupCache(QString folder = defaultFolder());
    static QString defaultFolder();

    // The owner's entry when it is younger than freshSeconds at now.
    std::optional<Owner> owner(const QString& name, const QDateTime& now) const;
    // The kind of the owner's last entry, fresh or not: the overview to ask for first.
    std::optional<Kind> lastKind(const QString& name) const;
    void storeOwner(const QString& name, const Owner& owner, const QDateTime& now);

    // The avatar image bytes fetched from url when younger than freshSeconds at now.
    std::optional<QByteArray> avatar(const QString& url, const QDateTime& now) const;
    void storeAvatar(const QString& url, const QByteArray& bytes, const QDateTime& now);

private:
    struct Entry {
        Owner owner;
        qint64 fetchedAt = 0;   // seconds since the epoch
    };
    void loadOnce() const;
    void save() const;
    QString avatarPath(const QString& url) const;

    QString folder;
    mutable bool loaded = false;
    mutable QHash<QString, Entry> owners;
};
