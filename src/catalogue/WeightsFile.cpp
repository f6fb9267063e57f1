/*
 * Turns what a scan found into one uniform list of weights files, with the digest filled in where
 * the file's name already gives it.
 */
#include "catalogue/WeightsFile.h"

bool isSha256Hex(const QByteArray& text)
{
    if (text.size() != 64)
        return false;
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

QList<WeightsFile> folderWeights(Source source, const QByteArray& modelPath, const QList<LargeFile>& largeFiles)
{
    QList<WeightsFile> files;
    for (const LargeFile& file : largeFiles) {
        QByteArray sha256;
        if (source == Source::huggingFace) {
            // The digest follows the six characters of "blobs/". A file in a deeper folder fails
            // the hex test, since a slash is no hex digit.
            if (!file.path.startsWith("blobs/") || !isSha256Hex(file.path.mid(6)))
                continue;
            sha256 = file.path.mid(6);
        }
        files.append(WeightsFile{source, modelPath, modelPath + '/' + file.path, file.size, sha256});
    }
    return files;
}

QList<WeightsFile> ollamaWeights(const QByteArray& root, const QList<ModelEntry>& entries)
{
    QList<WeightsFile> files;
    const QByteArray blobs = root + "/blobs/sha256-";
    for (const ModelEntry& entry : entries) {
        for (const SharedBlob& blob : entry.sharedBlobs) {
            // Strictly more than the limit: a blob of exactly 64 MiB is left out.
            if (blob.bytes > weightsFileMinBytes)
                files.append(WeightsFile{Source::ollama, entry.model.nativePath(), blobs + blob.sha256, blob.bytes,
                                         blob.sha256});
        }
    }
    return files;
}
