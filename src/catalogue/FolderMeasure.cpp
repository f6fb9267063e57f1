#include "catalogue/FolderMeasure.h"

#include "catalogue/FolderWalk.h"
#include "catalogue/NameParser.h"
#include "catalogue/SaturatingSum.h"
#include "catalogue/WeightsFile.h"

#include <QFile>
#include <QTimeZone>

#include <fcntl.h>
#include <sys/stat.h>

#include <vector>

namespace {

QDateTime dateOf(const struct statx_timestamp& stamp)
{
    const qint64 msecs = qint64(stamp.tv_sec) * 1000 + qint64(stamp.tv_nsec) / 1000000;
    const QDateTime date = QDateTime::fromMSecsSinceEpoch(msecs, QTimeZone::utc());
    // The sentinel must stay strictly older than anything real.
    if (!date.isValid() || date <= distantPast())
        return distantPast().addMSecs(1);
    return date;
}

}   // namespace

QDateTime distantPast()
{
    static const QDateTime sentinel(QDate(1, 1, 1), QTime(0, 0), QTimeZone::utc());
    return sentinel;
}

qint64 folderSize(const QString& path)
{
    return folderSize(QFile::encodeName(path));
}

qint64 folderSize(const QByteArray& nativePath)
{
    return measureFolderContents(nativePath).size;
}

FolderContents measureFolderContents(const QByteArray& nativePath)
{
    qint64 total = 0;
    FolderFormatReader reader;
    bool reading = true;
    QList<LargeFile> largeFiles;
    QList<QByteArray> nearFolders;
    QList<QByteArray> ggufNames;
    std::vector<QByteArray> folders;   // the path from the root to the folder being listed
    FolderTimes times;
    const WalkEnd end = walkFolderTree(
        nativePath, true,
        [&](const WalkEntry& entry) {
            if (entry.kind == WalkEntry::Kind::regularFile && entry.size > 0) {
                total = saturatingAdd(total, entry.size);
                if (entry.size > weightsFileMinBytes) {
                    QByteArray path;
                    for (int i = 0; i < entry.depth && i < int(folders.size()); ++i)
                        path.append(folders[i]).append('/');
                    largeFiles.append(LargeFile{path + entry.name, entry.size});
                }
            }
            if (entry.kind != WalkEntry::Kind::folder && entry.name.size() > 5 &&
                qstrnicmp(entry.name.constData() + entry.name.size() - 5, ".gguf", 5) == 0)
                ggufNames.append(entry.name);
            if (entry.kind == WalkEntry::Kind::folder) {
                // Folders come before their contents, so the stack above the entry's depth is its path.
                folders.resize(std::size_t(entry.depth));
                folders.push_back(entry.name);
                if (entry.depth == 0)
                    nearFolders.append(entry.name);
                else if (entry.depth == 1)
                    nearFolders.append(folders[0] + '/' + entry.name);
            }
            if (reading)
                reading = reader.see(entry.name.constData());
            return true;
        },
        &times);
    // The root's dates come with the walk's opening of it; a root the walk could not open is dated alone.
    QDateTime date;
    if (times.birth)
        date = dateOf(*times.birth);
    else if (times.modified)
        date = dateOf(*times.modified);
    else
        date = folderDateAdded(nativePath);
    // A walk cut short (out of descriptors, the tree moved away) would under-count: report no size.
    if (end != WalkEnd::finished)
        return FolderContents{0, reader.format(), {}, date, nearFolders, ggufNames};
    return FolderContents{total, reader.format(), largeFiles, date, nearFolders, ggufNames};
}

QDateTime folderDateAdded(const QString& path)
{
    return folderDateAdded(QFile::encodeName(path));
}

QDateTime folderDateAdded(const QByteArray& nativePath)
{
    struct statx info {};
    if (nativePath.isEmpty() || nativePath.contains('\0') ||
        statx(AT_FDCWD, nativePath.constData(), 0, STATX_BTIME | STATX_MTIME, &info) != 0)
        return distantPast();
    return dateAddedOf(info);
}

QDateTime dateAddedOf(const struct statx& info)
{
    if (info.stx_mask & STATX_BTIME)
        return dateOf(info.stx_btime);
    if (info.stx_mask & STATX_MTIME)
        return dateOf(info.stx_mtime);
    return distantPast();
}
