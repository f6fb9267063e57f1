#include "catalogue/SmallFile.h"

#include "catalogue/FolderMeasure.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::optional<QByteArray> readSmallFile(const QByteArray& path, qint64 limit)
{
    return readSmallFile(path, limit, nullptr);
}

std::optional<QByteArray> readSmallFile(const QByteArray& path, qint64 limit, QDateTime* dateAdded)
{
    const int target = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (target < 0)
        return std::nullopt;
    struct statx info {};
    const unsigned int wanted = STATX_TYPE | STATX_SIZE | (dateAdded ? STATX_BTIME | STATX_MTIME : 0);
    std::optional<QByteArray> bytes;
    if (::statx(target, "", AT_EMPTY_PATH, wanted, &info) == 0 && (info.stx_mask & STATX_TYPE) &&
        (info.stx_mask & STATX_SIZE) && S_ISREG(info.stx_mode) && qint64(info.stx_size) <= limit) {
        // As much as the file held a moment ago, and one byte more to tell a file that grew meanwhile: a
        // buffer of the limit's size for every file would cost more than the reading.
        const qint64 size = qint64(info.stx_size);
        QByteArray buffer(qsizetype(size) + 1, Qt::Uninitialized);
        qsizetype filled = 0;
        for (;;) {
            const std::size_t asked = std::size_t(buffer.size() - filled);
            const ssize_t count = ::read(target, buffer.data() + filled, asked);
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                break;
            filled += count;
            // A regular file reads short only at its end: one that holds what its size said has ended,
            // with no further call to be told so.
            if (filled == buffer.size() || (std::size_t(count) < asked && filled >= size))
                break;
        }
        if (filled <= size) {
            buffer.truncate(filled);
            bytes = std::move(buffer);
            if (dateAdded)
                *dateAdded = dateAddedOf(info);
        }
    }
    ::close(target);
    return bytes;
}
