#pragma once

// Internal to the download library.

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

// The check of a blob's bytes against its name, fed incrementally as a download arrives. The hub
// names a large file's blob by the SHA-256 of its bytes (64 hex digits) and a small file's by its git
// blob id (40 hex digits): the SHA-1 of "blob <size>\0" followed by the bytes. Uses the system's
// libcrypto, several times faster than QCryptographicHash, which would otherwise bound the speed.
class ContentDigest {
public:
    enum class Kind { sha256, gitBlob };

    // The digest that checks a blob called name: SHA-256 for a 64-hex name, the git blob id for a
    // 40-hex name whose size is known (the id covers the size); nothing for any other name.
    static std::unique_ptr<ContentDigest> forBlobName(const QString& name, std::optional<qint64> size);

    ContentDigest(Kind kind, qint64 size);
    ~ContentDigest();
    ContentDigest(const ContentDigest&) = delete;
    ContentDigest& operator=(const ContentDigest&) = delete;

    Kind kind() const { return digestKind; }
    // The file size a git blob id was started for; 0 for a SHA-256, which does not depend on it.
    qint64 size() const { return blobSize; }
    void addData(const char* data, qsizetype size);
    // Lower-case hex of the digest of everything added; ends the digest (add nothing afterwards).
    QByteArray hexResult();
    // True when the bytes added are the ones name promises (compared without regard to case).
    bool matches(const QString& name);

private:
    struct State;
    std::unique_ptr<State> state;
    Kind digestKind;
    qint64 blobSize;
};

// True for exactly 64 hexadecimal digits: a name that is the SHA-256 of the content.
bool isSha256Name(const QString& name);
// True for exactly 40 hexadecimal digits: a name that is a git blob id of the content.
bool isGitBlobName(const QString& name);
