// Receiving chunked bodies: for chunks of 100 B, 1 KiB, 8 KiB and 64 KiB, the HTTP client (HttpGet on
// a pool, as a download reads a file) against a plain receive loop that reads the very same bytes off
// a socket without looking at them, both from one local server in the same run. Prints the median
// time of each and the ratio plain / client (target >= 0.8 from 1 KiB on).
//
//   bench_chunked [BODY_MIB] [ROUNDS]        (defaults 32 and 5)

#include "http/HttpConnectionPool.h"
#include "http/HttpGet.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTextStream>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QByteArray chunkedAnswer(qint64 bodyBytes, qint64 chunk)
{
    QByteArray answer = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    answer.reserve(qsizetype(bodyBytes + bodyBytes / chunk * 12 + 1024));
    const QByteArray piece(qsizetype(chunk), 'x');
    const QByteArray line = QByteArray::number(chunk, 16) + "\r\n";
    for (qint64 sent = 0; sent < bodyBytes; sent += chunk) {
        const qint64 size = std::min(chunk, bodyBytes - sent);
        answer += (size == chunk ? line : QByteArray::number(size, 16) + "\r\n") + piece.first(size) + "\r\n";
    }
    answer += "0\r\n\r\n";
    return answer;
}

// Serves answer to every connection on a loopback port once its request head is in, then closes.
class Server {
public:
    explicit Server(QByteArray bytes) : answer(std::move(bytes))
    {
        listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listening, 8);
        socklen_t length = sizeof address;
        ::getsockname(listening, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        worker = std::thread([this] { serve(); });
    }
    ~Server()
    {
        stopping = true;
        ::shutdown(listening, SHUT_RDWR);
        ::close(listening);
        worker.join();
    }
    quint16 port = 0;
    qint64 size() const { return answer.size(); }

private:
    void serve()
    {
        while (!stopping) {
            const int peer = ::accept(listening, nullptr, nullptr);
            if (peer < 0)
                return;
            char buffer[4096];
            QByteArray head;
            while (!head.contains("\r\n\r\n")) {
                const ssize_t got = ::recv(peer, buffer, sizeof buffer, 0);
                if (got <= 0)
                    break;
                head.append(buffer, qsizetype(got));
            }
            for (qint64 sent = 0; sent < answer.size();) {
                const ssize_t put = ::send(peer, answer.constData() + sent, size_t(answer.size() - sent), MSG_NOSIGNAL);
                if (put <= 0)
                    break;
                sent += put;
            }
            ::close(peer);
        }
    }

    QByteArray answer;
    int listening = -1;
    std::atomic<bool> stopping{false};
    std::thread worker;
};

// The baseline: connect, ask, and read every byte of the answer without looking at it.
double plainReceiveMs(const Server& server)
{
    QElapsedTimer clock;
    clock.start();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(server.port);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    const char request[] = "GET /file HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ::send(fd, request, sizeof request - 1, MSG_NOSIGNAL);
    std::vector<char> buffer(1024 * 1024);
    qint64 total = 0;
    while (true) {
        const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (got <= 0)
            break;
        total += got;
    }
    ::close(fd);
    if (total != server.size())
        QTextStream(stderr) << "plain loop read " << total << " of " << server.size() << " bytes\n";
    return double(clock.nsecsElapsed()) / 1e6;
}

// The client: one GET as a download's (a 1 MiB read buffer), every body byte handed on and counted.
double clientReceiveMs(const Server& server, qint64 bodyBytes)
{
    HttpPolicy policy;
    policy.readBufferBytes = 1024 * 1024;
    policy.idleMs = 30000;
    HttpConnectionPool pool;
    HttpGet get(pool, policy);
    QEventLoop loop;
    qint64 received = 0;
    QString error;
    QObject::connect(&get, &HttpGet::bodyData, [&received](const QByteArray& chunk) { received += chunk.size(); });
    QObject::connect(&get, &HttpGet::bodyEnded, &loop, [&](const QString& message) {
        error = message;
        loop.quit();
    });
    QObject::connect(&get, &HttpGet::failed, &loop, [&](const HttpFailure& failure) {
        error = failure.error.message;
        loop.quit();
    });
    QElapsedTimer clock;
    clock.start();
    get.send(QUrl(QStringLiteral("http://127.0.0.1:%1/file").arg(server.port)));
    loop.exec();
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    if (!error.isEmpty() || received != bodyBytes)
        QTextStream(stderr) << "client read " << received << " of " << bodyBytes << " bytes: " << error << "\n";
    return ms;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}   // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const qint64 bodyBytes = qint64(arguments.value(1, QStringLiteral("32")).toInt()) * 1024 * 1024;
    const int rounds = std::max(1, arguments.value(2, QStringLiteral("5")).toInt());
    QTextStream out(stdout);
    out << "chunked bodies of " << bodyBytes / (1024 * 1024) << " MiB, median of " << rounds << " rounds\n";
    out << "chunk     plain ms   client ms   client MB/s   ratio (plain/client, target >= 0.8 from 1 KiB)\n";
    for (const qint64 chunk : {qint64(100), qint64(1024), qint64(8 * 1024), qint64(64 * 1024)}) {
        const Server server(chunkedAnswer(bodyBytes, chunk));
        std::vector<double> plain;
        std::vector<double> client;
        for (int round = 0; round < rounds; ++round) {
            plain.push_back(plainReceiveMs(server));
            client.push_back(clientReceiveMs(server, bodyBytes));
        }
        const double plainMs = median(plain);
        const double clientMs = median(client);
        out << QStringLiteral("%1 %2 %3 %4   %5x\n")
                   .arg(chunk < 1024 ? QStringLiteral("%1 B").arg(chunk) : QStringLiteral("%1 KiB").arg(chunk / 1024),
                        -8)
                   .arg(plainMs, 9, 'f', 1)
                   .arg(clientMs, 11, 'f', 1)
                   .arg(double(bodyBytes) / 1e6 / (clientMs / 1000), 13, 'f', 0)
                   .arg(plainMs / clientMs, 0, 'f', 2);
        out.flush();
    }
    return 0;
}
