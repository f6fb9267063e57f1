/*
 * Fetches a reply from a server on this machine over a non-blocking socket, and runs a caller's
 * question on a detached thread so that the wait for it is bounded. loopbackGet connects, sends
 * and receives in that order; whenever the socket would block, waitFor sleeps in poll until the
 * same absolute deadline, so time spent in one step is taken from the next. askWithin turns a wait
 * into such a deadline, hands it to the question and shares only a ResultSlot with the thread.
 */
#include "catalogue/LoopbackHttp.h"

#include "catalogue/HttpReplyReader.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

// The one thing the caller and the worker share. The worker holds it until it has finished, so a late
// reply writes into a slot that nobody reads any more instead of into freed memory.
struct ResultSlot {
    std::mutex mutex;
    std::condition_variable finished;
    // Guarded by mutex, like ids; it tells an answer that is an empty set from no answer yet.
    bool done = false;
    QSet<QString> ids;
};

class Socket {
public:
    // Non-blocking, so that connect, send and recv return at once and all waiting is left to
    // waitFor; fd is negative when no socket could be made.
    explicit Socket(int family) : fd(socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {}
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
bool waitFor(int fd, short events, ProbeClock::time_point deadline)
{
    for (;;) {
        // Whole milliseconds, rounded down: 0.7 ms left counts as 0 and ends the wait, so poll
        // never gets a negative timeout, which would wait without limit. Recomputed on each turn,
        // so a signal does not extend the wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - ProbeClock::now()).count();
        if (left <= 0)
            return false;
        pollfd entry{fd, events, 0};
        const int ready = poll(&entry, 1, int(left));
        // Also true when poll reports an error or a hang-up; the caller's next socket call finds
        // out which.
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

}   // namespace

std::optional<QByteArray> loopbackGet(const LoopbackAddress& server, const char* path, ProbeClock::time_point deadline,
                                      qsizetype largestBody)
{
    Socket connection(server.ipv6 ? AF_INET6 : AF_INET);
    if (connection.fd < 0)
        return std::nullopt;
    sockaddr_storage address{};
    socklen_t addressLength = 0;
    if (server.ipv6) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(server.port);
        v6->sin6_addr = in6addr_loopback;
        addressLength = sizeof(sockaddr_in6);
    } else {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(server.port);
        v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addressLength = sizeof(sockaddr_in);
    }
    if (connect(connection.fd, reinterpret_cast<const sockaddr*>(&address), addressLength) != 0) {
        if (errno != EINPROGRESS || !waitFor(connection.fd, POLLOUT, deadline))
            return std::nullopt;
        // The socket becomes writable when the attempt ends, whether it succeeded or not; SO_ERROR
        // holds the outcome.
        int error = 0;
        socklen_t length = sizeof error;
        if (getsockopt(connection.fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
            return std::nullopt;   // refused: ends at once
    }

    const QByteArray host = server.ipv6 ? QByteArray("[::1]") : QByteArray("127.0.0.1");
    const QByteArray request = QByteArray("GET ") + path + " HTTP/1.1\r\nHost: " + host + ':' +
                               QByteArray::number(server.port) + "\r\nConnection: close\r\n\r\n";
    qsizetype sent = 0;
    while (sent < request.size()) {
        // May take only part of the request, hence the loop. Without MSG_NOSIGNAL, a server that
        // has hung up could end the process through SIGPIPE.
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
        if (ProbeClock::now() >= deadline)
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
            // The server closed the connection; the reader decides whether what has come so far is
            // a whole reply.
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

QSet<QString> askWithin(std::chrono::milliseconds wait,
                        const std::function<QSet<QString>(ProbeClock::time_point giveUp)>& ask)
{
    const ProbeClock::time_point giveUp = ProbeClock::now() + wait;
    auto slot = std::make_shared<ResultSlot>();
    try {
        // The thread may outlive this call, so slot and ask are copied into it; whatever ask
        // refers to must live as long.
        std::thread([slot, ask, giveUp] {
            // Runs without the lock, which would otherwise keep the caller from returning at
            // giveUp.
            QSet<QString> ids = ask(giveUp);
            const std::lock_guard lock(slot->mutex);
            slot->ids = std::move(ids);
            slot->done = true;
            slot->finished.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return {};   // no thread to be had: nothing is known
    }
    std::unique_lock lock(slot->mutex);
    // The predicate covers both an answer given before the wait begins and spurious wake-ups.
    if (!slot->finished.wait_until(lock, giveUp, [&slot] { return slot->done; }))
        return {};
    return slot->ids;
}
