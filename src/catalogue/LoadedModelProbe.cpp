#include "catalogue/LoadedModelProbe.h"

#include "catalogue/HttpReplyReader.h"
#include "catalogue/LoadedModelMatch.h"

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
constexpr qsizetype largestBody = 1024 * 1024;

// The one thing the caller and the worker share. The worker holds it until it has finished, so a late
// reply writes into a slot that nobody reads any more instead of into freed memory.
struct ResultSlot {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    QSet<QString> ids;
};

// The array under key when the body is an object whose key is an array of objects.
std::optional<QJsonArray> modelArray(const QByteArray& body, QLatin1String key)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonValue data = document.object().value(key);
    if (!data.isArray())
        return std::nullopt;
    const QJsonArray models = data.toArray();
    for (const QJsonValue& model : models) {
        if (!model.isObject())
            return std::nullopt;
    }
    return models;
}

QString stringField(const QJsonObject& object, QLatin1String key)
{
    return object.value(key).toString();
}

void insertKey(QSet<QString>& keys, const QString& publisher, const QString& id)
{
    if (QString key = loadedEntryKey(publisher, id); !key.isEmpty())
        keys.insert(std::move(key));
}

// The keys of the loaded models in a /api/v1/models body (every model with its "key" and its
// "loaded_instances"); none when the body is not of that shape.
std::optional<QSet<QString>> loadedKeysFromInstanceList(const QByteArray& body)
{
    const std::optional<QJsonArray> models = modelArray(body, QLatin1String("models"));
    if (!models)
        return std::nullopt;
    QSet<QString> keys;
    for (const QJsonValue& value : *models) {
        const QJsonObject model = value.toObject();
        const QJsonValue key = model.value(QLatin1String("key"));
        const QJsonValue instances = model.value(QLatin1String("loaded_instances"));
        if (!key.isString() || !instances.isArray())
            return std::nullopt;
        if (!instances.toArray().isEmpty())
            insertKey(keys, stringField(model, QLatin1String("publisher")), key.toString());
    }
    return keys;
}

// The keys of the loaded models in a /api/v0/models body (every model with its "state"); none when
// the body is not of that shape.
std::optional<QSet<QString>> loadedKeysFromStateList(const QByteArray& body)
{
    const std::optional<QJsonArray> models = modelArray(body, QLatin1String("data"));
    if (!models)
        return std::nullopt;
    QSet<QString> keys;
    for (const QJsonValue& value : *models) {
        const QJsonObject model = value.toObject();
        const QJsonValue state = model.value(QLatin1String("state"));
        if (!state.isString())
            return std::nullopt;
        const QJsonValue id = model.value(QLatin1String("id"));
        if (state.toString() == QLatin1String("loaded") && id.isString())
            insertKey(keys, stringField(model, QLatin1String("publisher")), id.toString());
    }
    return keys;
}

// The keys in a /v1/models body. That list tells loaded models from downloaded ones only on servers
// without just-in-time loading, which name a model by its folder ("publisher/Repo-Folder", or the
// path of a file in it); with just-in-time loading on, it lists every downloaded model by a bare id.
// So only ids that name their publisher count.
QSet<QString> loadedKeysFromModelList(const QByteArray& body)
{
    QSet<QString> keys;
    if (const std::optional<QJsonArray> models = modelArray(body, QLatin1String("data"))) {
        for (const QJsonValue& value : *models) {
            const QJsonValue id = value.toObject().value(QLatin1String("id"));
            if (id.isString() && id.toString().contains(QLatin1Char('/')))
                insertKey(keys, QString(), id.toString());
        }
    }
    return keys;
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

// One GET to the server on the loopback interface. The body of the reply whatever its status, or none
// when the exchange failed or did not finish before the deadline.
std::optional<QByteArray> fetchBody(quint16 port, const char* path, Clock::time_point deadline)
{
    Socket connection;
    if (connection.fd < 0)
        return std::nullopt;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(connection.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS || !waitFor(connection.fd, POLLOUT, deadline))
            return std::nullopt;
        int error = 0;
        socklen_t length = sizeof error;
        if (getsockopt(connection.fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
            return std::nullopt;   // refused: ends at once
    }

    const QByteArray request = QByteArray("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                               "\r\nConnection: close\r\n\r\n";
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

    HttpReplyReader reply(largestBody);
    for (;;) {
        // Checked before every read, not only while waiting: a server that never stops sending must
        // not keep this thread past the deadline.
        if (Clock::now() >= deadline)
            return std::nullopt;
        char buffer[16384];
        const ssize_t count = recv(connection.fd, buffer, sizeof buffer, 0);
        if (count > 0) {
            const HttpReplyReader::State state = reply.feed(buffer, count);
            if (state == HttpReplyReader::State::complete)
                return reply.body();
            if (state == HttpReplyReader::State::failed)
                return std::nullopt;
        } else if (count == 0) {
            if (reply.finish() == HttpReplyReader::State::complete)
                return reply.body();
            return std::nullopt;
        } else if (errno == EAGAIN || errno == EINTR) {
            if (!waitFor(connection.fd, POLLIN, deadline))
                return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
}

QSet<QString> askServer(quint16 port, Clock::time_point giveUp)
{
    // Newest interface first; each older one only when the server does not answer the newer one in
    // its shape (an older server answers 404). All share the one deadline.
    const auto requestDeadline = [giveUp] { return std::min(Clock::now() + requestTimeout, giveUp); };
    const std::optional<QByteArray> instances = fetchBody(port, "/api/v1/models", requestDeadline());
    if (!instances)
        return {};   // nothing listening, or no answer in time: another question would fare no better
    if (std::optional<QSet<QString>> loaded = loadedKeysFromInstanceList(*instances))
        return *loaded;
    const std::optional<QByteArray> states = fetchBody(port, "/api/v0/models", requestDeadline());
    if (!states)
        return {};
    if (std::optional<QSet<QString>> loaded = loadedKeysFromStateList(*states))
        return *loaded;
    const std::optional<QByteArray> models = fetchBody(port, "/v1/models", requestDeadline());
    return models ? loadedKeysFromModelList(*models) : QSet<QString>();
}

}   // namespace

QSet<QString> fetchLoadedModelIDs()
{
    return fetchLoadedModelIDsFrom(serverPort);
}

QSet<QString> fetchLoadedModelIDsFrom(quint16 port)
{
    const Clock::time_point giveUp = Clock::now() + probeWait;
    auto slot = std::make_shared<ResultSlot>();
    try {
        std::thread([slot, port, giveUp] {
            QSet<QString> ids = askServer(port, giveUp);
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
