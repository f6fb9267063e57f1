/*
 * Hashes through one descriptor and compares its identity with the expected one before the first
 * read and after the last, so checks and bytes belong to the same open file even if the path is
 * replaced meanwhile. Each way out other than full success yields no digest, and two small owners
 * release the descriptor and the OpenSSL context on all of them.
 */
#include "catalogue/FileSha256.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

namespace {

// Large enough that system calls cost nothing next to hashing, small enough to stay in the caches.
constexpr std::size_t blockBytes = 1024 * 1024;

struct Descriptor {
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            close(fd);
    }
};

struct DigestContext {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    ~DigestContext() { EVP_MD_CTX_free(context); }
};

}   // namespace

std::optional<QByteArray> fileSha256(const QByteArray& path, const FileIdentity& expected,
                                     const std::function<bool()>& stop)
{
    if (path.isEmpty() || path.contains('\0'))
        return std::nullopt;
    Descriptor file;
    // O_NONBLOCK lets a FIFO open without waiting for a writer, so the S_ISREG test below can
    // reject it. O_NOFOLLOW refuses a link only as the last component; links among the parent
    // folders are still followed.
    file.fd = open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    struct stat info {};
    if (file.fd < 0 || fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode) || fileIdentityOf(info) != expected)
        return std::nullopt;
    posix_fadvise(file.fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    DigestContext digest;
    if (!digest.context || EVP_DigestInit_ex(digest.context, EVP_sha256(), nullptr) != 1)
        return std::nullopt;
    std::vector<unsigned char> block(blockBytes);
    qint64 total = 0;
    for (;;) {
        if (stop && stop())
            return std::nullopt;
        const ssize_t count = read(file.fd, block.data(), block.size());
        // An interrupted read delivered nothing, so it is retried, after asking stop again.
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return std::nullopt;
        if (count == 0)
            break;
        EVP_DigestUpdate(digest.context, block.data(), std::size_t(count));
        total += count;
    }
    // A file written while it was read would leave a digest of neither version.
    struct stat after {};
    if (total != expected.size || fstat(file.fd, &after) != 0 || fileIdentityOf(after) != expected)
        return std::nullopt;
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(digest.context, value, &length) != 1)
        return std::nullopt;
    return QByteArray(reinterpret_cast<const char*>(value), int(length)).toHex();
}
