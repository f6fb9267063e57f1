#include "catalogue/LoopbackHttp.h"

#include "http/HttpFetch.h"

#include <QUrl>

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

}   // namespace

std::optional<QByteArray> loopbackGet(const LoopbackAddress& server, const char* path, ProbeClock::time_point deadline,
                                      qsizetype largestBody)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - ProbeClock::now()).count();
    if (left <= 0)
        return std::nullopt;
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(server.ipv6 ? QStringLiteral("::1") : QStringLiteral("127.0.0.1"));
    url.setPort(server.port);
    url.setPath(QString::fromLatin1(path));
    HttpPolicy policy;
    policy.redirects = HttpPolicy::Redirects::none;
    policy.largestBody = largestBody;
    policy.idleMs = 0;
    policy.wholeMs = int(left);
    const HttpResult result = fetchAndWait(url, policy);
    if (result.error)
        return std::nullopt;
    return result.body;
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
