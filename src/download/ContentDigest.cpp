/*
 * Hashes a blob's bytes piece by piece with OpenSSL and compares the hex result with the blob's
 * name, whose length picks the algorithm. The bytes must be added in file order, and then either
 * hexResult or matches is called, once.
 */
#include "download/ContentDigest.h"

#include <openssl/evp.h>

#include <algorithm>

namespace {

bool isHexOfLength(const QString& name, qsizetype length)
{
    return name.size() == length && std::all_of(name.cbegin(), name.cend(), [](QChar c) {
               return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                      (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
                      (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
           });
}

}   // namespace

// Owns the OpenSSL context and keeps its type out of the header.
struct ContentDigest::State {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    ~State() { EVP_MD_CTX_free(context); }
};

std::unique_ptr<ContentDigest> ContentDigest::forBlobName(const QString& name, std::optional<qint64> size)
{
    if (isSha256Name(name))
        return std::make_unique<ContentDigest>(Kind::sha256, 0);
    // The size is hashed before the first byte, so a git blob id cannot be started without it.
    if (isGitBlobName(name) && size && *size >= 0)
        return std::make_unique<ContentDigest>(Kind::gitBlob, *size);
    return nullptr;
}

ContentDigest::ContentDigest(Kind kind, qint64 size)
    : state(std::make_unique<State>()), digestKind(kind), blobSize(kind == Kind::gitBlob ? size : 0)
{
    EVP_DigestInit_ex(state->context, kind == Kind::sha256 ? EVP_sha256() : EVP_sha1(), nullptr);
    if (kind == Kind::gitBlob) {
        // For a file of 12 bytes this is "blob 12" and a NUL, 8 bytes in all.
        const QByteArray header = "blob " + QByteArray::number(size) + '\0';
        EVP_DigestUpdate(state->context, header.constData(), std::size_t(header.size()));
    }
}

// Defined here because deleting the State needs its full type.
ContentDigest::~ContentDigest() = default;

void ContentDigest::addData(const char* data, qsizetype size)
{
    EVP_DigestUpdate(state->context, data, std::size_t(size));
}

QByteArray ContentDigest::hexResult()
{
    // Room for the longest digest; length then says 32 bytes for SHA-256 or 20 for SHA-1.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(state->context, digest, &length);
    return QByteArray(reinterpret_cast<const char*>(digest), qsizetype(length)).toHex();
}

// Ends the digest too, since it goes through hexResult.
bool ContentDigest::matches(const QString& name)
{
    return QString::fromLatin1(hexResult()).compare(name, Qt::CaseInsensitive) == 0;
}

bool isSha256Name(const QString& name)
{
    return isHexOfLength(name, 64);
}

bool isGitBlobName(const QString& name)
{
    return isHexOfLength(name, 40);
}
