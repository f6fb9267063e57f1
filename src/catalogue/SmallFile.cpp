#include "catalogue/SmallFile.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::optional<QByteArray> readSmallFile(const QByteArray& path, qint64 limit)
{
    const int target = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (target < 0)
        return std::nullopt;
    struct stat info {};
    std::optional<QByteArray> bytes;
    if (::fstat(target, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= limit) {
        // As much as the file held a moment ago, and one byte more to tell a file that grew meanwhile: a
        // buffer of the limit's size for every file would cost more than the reading.
        QByteArray buffer(qsizetype(info.st_size) + 1, Qt::Uninitialized);
        qsizetype filled = 0;
        for (;;) {
            const ssize_t count = ::read(target, buffer.data() + filled, std::size_t(buffer.size() - filled));
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                break;
            filled += count;
            if (filled == buffer.size())
                break;
        }
        if (filled <= info.st_size) {
            buffer.truncate(filled);
            bytes = std::move(buffer);
        }
    }
    ::close(target);
    return bytes;
}
