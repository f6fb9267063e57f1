/*
 * Keeps digests in a hash for lookup and their identities in a list for age, both guarded by one
 * mutex. find and insert take the lock and then load the file on first use; loadOnce and save take
 * no lock themselves and rely on the caller holding it. An insert that changes something rewrites
 * the whole file.
 */
#include "catalogue/DigestCache.h"

#include "catalogue/SmallFile.h"
#include "catalogue/WeightsFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

std::optional<qint64> number(const QByteArray& text, bool allowNegative)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    // Qt's parser accepts a leading plus, which save never writes, so it is refused here. Negative
    // values are allowed for the modification time, which lies below zero for dates before 1970.
    if (!ok || (!allowNegative && value < 0) || text.startsWith('+'))
        return std::nullopt;
    return value;
}

std::optional<quint64> unsignedNumber(const QByteArray& text)
{
    bool ok = false;
    const quint64 value = text.toULongLong(&ok);
    if (!ok || text.startsWith('+') || text.startsWith('-'))
        return std::nullopt;
    return value;
}

}   // namespace

DigestCache::DigestCache(const QString& filePath) : path(filePath) {}

QString DigestCache::defaultPath()
{
    QString base = qEnvironmentVariable("XDG_CACHE_HOME");
    // A relative value is no cache folder: the desktop's own tools ignore it too.
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.cache");
    return base + QStringLiteral("/larkspan/digests");
}

std::optional<QByteArray> DigestCache::find(const FileIdentity& identity) const
{
    const QMutexLocker locker(&lock);
    loadOnce();
    const auto found = digests.constFind(identity);
    if (found == digests.cend())
        return std::nullopt;
    return *found;
}

void DigestCache::insert(const FileIdentity& identity, const QByteArray& sha256)
{
    if (!isSha256Hex(sha256))
        return;
    const QMutexLocker locker(&lock);
    loadOnce();
    // Recording a known digest again returns before the file is rewritten.
    if (digests.value(identity) == sha256)
        return;
    // The list must hold each key of the hash exactly once: a second copy would make the trimming
    // below drop a digest that is still listed.
    if (!digests.contains(identity))
        order.append(identity);
    digests.insert(identity, sha256);
    while (order.size() > maxEntries)
        digests.remove(order.takeFirst());
    save();
}

void DigestCache::loadOnce() const
{
    if (loaded)
        return;
    // Set before reading, so a missing or unreadable file is not tried again at each lookup.
    loaded = true;
    const std::optional<QByteArray> text = readSmallFile(QFile::encodeName(path), maxFileBytes);
    if (!text)
        return;
    for (const QByteArray& line : text->split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() != 5 || !isSha256Hex(fields.at(4)))
            continue;
        const std::optional<quint64> device = unsignedNumber(fields.at(0));
        const std::optional<quint64> inode = unsignedNumber(fields.at(1));
        const std::optional<qint64> size = number(fields.at(2), false);
        const std::optional<qint64> mtime = number(fields.at(3), true);
        if (!device || !inode || !size || !mtime)
            continue;
        const FileIdentity identity{*device, *inode, *size, *mtime};
        // When an identity appears on two lines, the later digest wins but the entry keeps the age
        // of the first.
        if (!digests.contains(identity))
            order.append(identity);
        digests.insert(identity, fields.at(4));
    }
    while (order.size() > maxEntries)
        digests.remove(order.takeFirst());
}

void DigestCache::save() const
{
    QByteArray text;
    // 110 bytes a line is a reservation, not a limit. The longest line takes 79 characters of
    // numbers, 64 of digest and 5 separators, 148 in all; 20000 of them make 2960000 bytes, below
    // maxFileBytes.
    text.reserve(order.size() * 110);
    for (const FileIdentity& identity : order) {
        text += QByteArray::number(identity.device) + ' ' + QByteArray::number(identity.inode) + ' ' +
                QByteArray::number(identity.size) + ' ' + QByteArray::number(identity.mtimeNs) + ' ' +
                digests.value(identity) + '\n';
    }
    if (!QDir().mkpath(QFileInfo(path).path()))
        return;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(text);
    // The rename happens here; after a failed write commit fails as well and the previous file
    // stays in place.
    file.commit();
}
