#pragma once

#include <QByteArray>

#include <memory>

// An incremental SHA-256, fed as the bytes of a download arrive. Uses the system's libcrypto, several
// times faster than QCryptographicHash, which would otherwise bound the download speed.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void addData(const char* data, qsizetype size);
    // Lower-case hex of the digest of everything added; ends the hash (add nothing afterwards).
    QByteArray hexResult();

private:
    struct State;
    std::unique_ptr<State> state;
};
