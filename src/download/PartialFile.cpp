#include "download/PartialFile.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

void PartialFile::setFileName(const QString& name)
{
    path = name;
    QFile::setFileName(name);
}

std::optional<QString> PartialFile::openPartial(const QString& target, PartialOpenMode mode)
{
    close();
    // Every failure return below then leaves no name behind.
    setFileName(QString());
    const QByteArray encoded = QFile::encodeName(target);
    int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC;
    if (mode == PartialOpenMode::fresh) {
        if (::unlink(encoded.constData()) != 0 && errno != ENOENT)
            return qt_error_string(errno);
        flags |= O_CREAT | O_EXCL;
    }
    int fd = -1;
    do {
        fd = ::open(encoded.constData(), flags, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return qt_error_string(errno);
    // Checking the open descriptor rather than the path means the file examined is the very one
    // that will be written, even if the path is replaced meanwhile.
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        ::close(fd);
        return qt_error_string(EPERM);
    }
    // Once open succeeds, QFile owns the descriptor and closes it; until then each failure path
    // has to close it here.
    if (!open(fd, QIODevice::ReadWrite | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        const QString error = errorString();
        ::close(fd);
        return error;
    }
    path = target;
    return std::nullopt;
}
