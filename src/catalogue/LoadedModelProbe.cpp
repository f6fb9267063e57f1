#include "catalogue/LoadedModelProbe.h"

#include "catalogue/TextRules.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto probeWait = std::chrono::milliseconds(500);
constexpr auto requestTimeout = std::chrono::milliseconds(400);
constexpr quint16 serverPort = 1234;
// A model list is a few kilobytes; anything far larger is not the server we know.
constexpr qsizetype largestBody = 16 * 1024 * 1024;

// The one thing the caller and the worker share. The worker holds it until it has finished, so a late
// reply writes into a slot that nobody reads any more instead of into freed memory.
struct ResultSlot {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    QSet<QString> ids;
};

// The "data" array when the body is an object whose "data" is an array of objects.
std::optional<QJsonArray> modelArray(const QByteArray& body)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonValue data = document.object().value(QLatin1String("data"));
    if (!data.isArray())
        return std::nullopt;
    const QJsonArray models = data.toArray();
    for (const QJsonValue& model : models) {
        if (!model.isObject())
            return std::nullopt;
    }
    return models;
}

class Socket {
public:
    Socket() : fd(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {}
    ~Socket()
    {
        if (fd >= 0)
            close(fd);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd;
};

// Waits until fd is ready for events or the deadline passes.
bool waitFor(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd entry{fd, events, 0};
        const int ready = poll(&entry, 1, int(left));
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

// Decodes a chunked body. True when the last chunk has arrived; *ok false when the framing is broken.
bool decodeChunked(const QByteArray& raw, QByteArray* body, bool* ok)
{
    body->clear();
    qsizetype offset = 0;
    for (;;) {
        const qsizetype lineEnd = raw.indexOf("\r\n", offset);
        if (lineEnd < 0)
            return false;
        QByteArray sizeText = raw.mid(offset, lineEnd - offset);
        if (const qsizetype extension = sizeText.indexOf(';'); extension >= 0)
            sizeText.truncate(extension);
        bool parsed = false;
        const qint64 size = sizeText.trimmed().toLongLong(&parsed, 16);
        if (!parsed || size < 0 || size > largestBody) {
            *ok = false;
            return true;
        }
        const qsizetype dataStart = lineEnd + 2;
        if (size == 0)
            return true;   // trailers, if any, are not needed
        if (raw.size() < dataStart + size + 2)
            return false;
        body->append(raw.constData() + dataStart, size);
        offset = dataStart + size + 2;
    }
}

// One GET to the server on the loopback interface. The body of the reply whatever its status, or none
// when the exchange failed or did not finish before the deadline.
std::optional<QByteArray> fetchBody(const char* path, Clock::time_point deadline)
{
    Socket connection;
    if (connection.fd < 0)
        return std::nullopt;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(serverPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(connection.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS || !waitFor(connection.fd, POLLOUT, deadline))
            return std::nullopt;
        int error = 0;
        socklen_t length = sizeof error;
        if (getsockopt(connection.fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
            return std::nullopt;   // refused: ends at once
    }

    const QByteArray request = QByteArray("GET ") + path +
                               " HTTP/1.1\r\nHost: 127.0.0.1:1234\r\n"
                               "Connection: close\r\n\r\n";
    qsizetype sent = 0;
    while (sent < request.size()) {
        const ssize_t count =
            send(connection.fd, request.constData() + sent, std::size_t(request.size() - sent), MSG_NOSIGNAL);
        if (count > 0) {
            sent += count;
        } else if (count < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!waitFor(connection.fd, POLLOUT, deadline))
                return std::nullopt;
        } else {
            return std::nullopt;
        }
    }

    QByteArray received;
    qsizetype bodyStart = -1;
    bool chunked = false;
    qint64 contentLength = -1;
    for (;;) {
        if (bodyStart < 0) {
            if (const qsizetype headEnd = received.indexOf("\r\n\r\n"); headEnd >= 0) {
                bodyStart = headEnd + 4;
                const QList<QByteArray> lines = received.left(headEnd).split('\n');
                for (qsizetype i = 1; i < lines.size(); ++i) {
                    const qsizetype colon = lines.at(i).indexOf(':');
                    if (colon < 0)
                        continue;
                    const QByteArray name = lines.at(i).left(colon).trimmed().toLower();
                    const QByteArray value = lines.at(i).mid(colon + 1).trimmed();
                    if (name == "transfer-encoding" && value.toLower().contains("chunked"))
                        chunked = true;
                    else if (name == "content-length")
                        contentLength = value.toLongLong();
                }
            }
        }
        if (bodyStart >= 0) {
            const QByteArray raw = received.mid(bodyStart);
            if (chunked) {
                QByteArray body;
                bool ok = true;
                if (decodeChunked(raw, &body, &ok))
                    return ok ? std::optional<QByteArray>(body) : std::nullopt;
            } else if (contentLength >= 0 && raw.size() >= contentLength) {
                return raw.left(contentLength);
            }
        }
        if (received.size() > largestBody)
            return std::nullopt;

        char buffer[16384];
        const ssize_t count = recv(connection.fd, buffer, sizeof buffer, 0);
        if (count > 0) {
            received.append(buffer, count);
        } else if (count == 0) {
            // Closed by the server: complete only when the body had no announced length.
            if (bodyStart >= 0 && !chunked && contentLength < 0)
                return received.mid(bodyStart);
            return std::nullopt;
        } else if (errno == EAGAIN || errno == EINTR) {
            if (!waitFor(connection.fd, POLLIN, deadline))
                return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
}

QSet<QString> askServer(Clock::time_point giveUp)
{
    const auto requestDeadline = [giveUp] { return std::min(Clock::now() + requestTimeout, giveUp); };
    const std::optional<QByteArray> states = fetchBody("/api/v0/models", requestDeadline());
    if (!states)
        return {};   // nothing listening, or no answer in time: a second question would fare no better
    if (std::optional<QSet<QString>> loaded = loadedIDsFromStateList(*states))
        return *loaded;
    const std::optional<QByteArray> models = fetchBody("/v1/models", requestDeadline());
    return models ? loadedIDsFromModelList(*models) : QSet<QString>();
}

}   // namespace

std::optional<QSet<QString>> loadedIDsFromStateList(const QByteArray& body)
{
    const std::optional<QJsonArray> models = modelArray(body);
    if (!models)
        return std::nullopt;
    QSet<QString> ids;
    for (const QJsonValue& value : *models) {
        const QJsonObject model = value.toObject();
        const QJsonValue state = model.value(QLatin1String("state"));
        if (!state.isString())
            return std::nullopt;
        const QJsonValue id = model.value(QLatin1String("id"));
        if (state.toString() == QLatin1String("loaded") && id.isString())
            ids.insert(lowercased(id.toString()));
    }
    return ids;
}

QSet<QString> loadedIDsFromModelList(const QByteArray& body)
{
    QSet<QString> ids;
    if (const std::optional<QJsonArray> models = modelArray(body)) {
        for (const QJsonValue& value : *models) {
            const QJsonValue id = value.toObject().value(QLatin1String("id"));
            if (id.isString())
                ids.insert(lowercased(id.toString()));
        }
    }
    return ids;
}

QSet<QString> fetchLoadedModelIDs()
{
    const Clock::time_point giveUp = Clock::now() + probeWait;
    auto slot = std::make_shared<ResultSlot>();
    try {
        std::thread([slot, giveUp] {
            QSet<QString> ids = askServer(giveUp);
            const std::lock_guard lock(slot->mutex);
            slot->ids = std::move(ids);
            slot->done = true;
            slot->finished.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return {};   // no thread to be had: nothing is known to be loaded
    }
    std::unique_lock lock(slot->mutex);
    if (!slot->finished.wait_until(lock, giveUp, [&slot] { return slot->done; }))
        return {};
    return slot->ids;
}
