#pragma once

// Internal to the download library.

#include "download/ByteRange.h"
#include "download/Transfer.h"
#include "http/HttpGet.h"

#include <QObject>
#include <QUrl>

class HttpConnectionPool;
struct HttpHead;

// One range of a file on a connection of its own: a GET (HttpGet) with "Range: bytes=next-(end-1)"
// and the file's validator in "If-Range" that writes the body at its offsets into the open partial
// file. Only a 206 for exactly the bytes asked for is taken; a 200 means the server will not send
// ranges of this file (refused). A broken, stalled or wrong answer is retried once, from the range's
// own progress and from the file's original address (a signed address may have expired), before the
// range fails. Lives on the main thread.
class RangeFetch : public QObject {
    Q_OBJECT
public:
    struct Source {
        QUrl url;   // where the file was last served from
        QUrl retryUrl;   // the file's own address, whose redirects are followed again
        QByteArray validator;   // the strong entity tag every range must match
        qint64 fileSize = 0;
    };

    RangeFetch(HttpConnectionPool& network, const Source& source, ByteRange range, int fileDescriptor, int idleMs,
               QObject* parent = nullptr);

    void start();
    // Ends the request without a further signal.
    void stop();
    const ByteRange& range() const { return part; }
    // Ends the range at newEnd instead, so another connection can take the rest: the answer in flight
    // is cut there. False, and nothing changes, unless newEnd lies after the next byte to fetch and
    // before the range's end.
    bool shortenTo(qint64 newEnd);

Q_SIGNALS:
    // bytes more of the range are in the partial file.
    void advanced(qint64 bytes);
    // The range is complete.
    void completed();
    // The range could not be fetched, retry included.
    void failed(const TransferOutcome& outcome);
    // The server answered with the whole file instead of the range.
    void refused();

private:
    // Asks target for the bytes of the range not fetched yet.
    void send(const QUrl& target);
    void onAnswered(const HttpHead& head);
    void onBodyData(const QByteArray& chunk);
    void onBodyEnded();
    void fail(const TransferOutcome& outcome);
    void failWith(const QString& message);

    const Source source;
    ByteRange part;
    qint64 askedEnd = 0;   // the end of the range the request in flight asked for
    const int fd;
    HttpGet http;
    bool retried = false;
    bool stopped = false;
};
