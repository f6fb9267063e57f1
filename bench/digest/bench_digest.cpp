// Reads one LM Studio weights file as the background hasher does (fileSha256, then the digest cache)
// and shows that its digest costs one read: the bytes this process read for the digest, and for the
// scans after it, which find the digest in the cache and read nothing of the file. Prints the digest,
// the seconds and the bytes read; bench/digest/run.sh compares it with sha256sum on the same file.
//
// Usage: bench_digest <file> <cache file>

#include "catalogue/DigestCache.h"
#include "catalogue/DuplicateWeights.h"
#include "catalogue/FileIdentity.h"
#include "catalogue/FileSha256.h"

#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

// What this process has read so far (rchar of /proc/self/io: every byte read() returned).
long long bytesRead()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value) {
        if (key == "rchar:")
            return value;
    }
    return -1;
}

}   // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_digest <file> <cache file>\n");
        return 2;
    }
    const QByteArray path(argv[1]);
    DigestCache cache(QFile::decodeName(argv[2]));
    const std::optional<FileIdentity> identity = fileIdentity(path);
    if (!identity) {
        std::fprintf(stderr, "not a regular file: %s\n", argv[1]);
        return 1;
    }
    // The cache is read before the clock starts, as a scan would have read it already.
    if (cache.find(*identity)) {
        std::fprintf(stderr, "the cache already knows this file\n");
        return 1;
    }

    const long long before = bytesRead();
    QElapsedTimer timer;
    timer.start();
    const std::optional<QByteArray> digest = fileSha256(path, *identity);
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    const long long afterDigest = bytesRead();
    if (!digest) {
        std::fprintf(stderr, "could not read %s\n", argv[1]);
        return 1;
    }
    cache.insert(*identity, *digest);

    // Three later scans that meet the file beside a hub blob of its size: each finds the digest, none
    // reads the file.
    const QList<WeightsFile> files{
        WeightsFile{Source::lmStudio, "/lm/model", path, identity->size, {}},
        WeightsFile{Source::huggingFace, "/hub/repo", "/hub/repo/blobs/" + *digest, identity->size, *digest}};
    bool found = true;
    for (int scan = 0; scan < 3; ++scan) {
        DigestCache later(QFile::decodeName(argv[2]));
        const DuplicateWeights duplicates = findDuplicateWeights(
            files, fileIdentity, [&later](const FileIdentity& known) { return later.find(known); });
        found = found && duplicates.toHash.isEmpty() && duplicates.copies.size() == 2;
    }
    const long long afterScans = bytesRead();

    std::printf("digest %s\n", digest->constData());
    std::printf("seconds %.3f\n", seconds);
    std::printf("file bytes %lld\n", static_cast<long long>(identity->size));
    std::printf("bytes read for the digest %lld (%.4fx the file)\n", afterDigest - before,
                double(afterDigest - before) / double(identity->size));
    std::printf("bytes read by three later scans %lld (the cache file only), copies found: %s\n",
                afterScans - afterDigest, found ? "yes" : "NO");
    return found ? 0 : 1;
}
