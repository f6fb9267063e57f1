#include "http/HttpFetch.h"

#include "http/HttpConnectionPool.h"

#include <QEventLoop>
#include <QLocale>

namespace {

HttpPolicy everyStatus(HttpPolicy policy)
{
    policy.deliversEveryStatus = true;
    return policy;
}

}   // namespace

HttpFetch::HttpFetch(HttpConnectionPool& pool, HttpPolicy policy, QObject* parent)
    : QObject(parent), get(pool, everyStatus(std::move(policy)))
{
    connect(&get, &HttpGet::answered, this, &HttpFetch::onAnswered);
    connect(&get, &HttpGet::bodyData, this, &HttpFetch::onBodyData);
    connect(&get, &HttpGet::bodyEnded, this, &HttpFetch::onBodyEnded);
    connect(&get, &HttpGet::failed, this, &HttpFetch::onFailed);
}

void HttpFetch::send(const QUrl& url, const QByteArray& method, const QByteArray& body)
{
    current = {};
    get.send(url, {}, method, body);
}

void HttpFetch::stop()
{
    get.stop();
    current = {};
}

void HttpFetch::onAnswered(const HttpHead& head)
{
    current.head = head;
    bool counted = false;
    const qint64 announced = head.value("Content-Length").toLongLong(&counted);
    if (counted && announced > get.policy().largestBody)
        failTooLarge();
}

void HttpFetch::onBodyData(const QByteArray& chunk)
{
    if (current.body.size() + chunk.size() > get.policy().largestBody) {
        failTooLarge();
        return;
    }
    current.body += chunk;
}

void HttpFetch::onBodyEnded(const QString& networkError)
{
    HttpResult result = std::move(current);
    if (!networkError.isEmpty()) {
        result.head.reset();
        result.body.clear();
        result.error = HttpError{HttpError::Kind::network, networkError};
    }
    finishWith(std::move(result));
}

void HttpFetch::onFailed(const HttpFailure& failure)
{
    HttpResult result;
    if (failure.answer)
        result.head = failure.answer;
    else
        result.error = failure.error;
    finishWith(std::move(result));
}

void HttpFetch::failTooLarge()
{
    const QString host = get.url().host();
    const QString limit = QLocale::c().formattedDataSize(get.policy().largestBody, 0, QLocale::DataSizeIecFormat);
    get.stop();
    HttpResult result;
    result.error =
        HttpError{HttpError::Kind::tooLarge,
                  QStringLiteral("The answer from %1 is larger than %2, more than is ever expected.").arg(host, limit)};
    finishWith(std::move(result));
}

void HttpFetch::finishWith(HttpResult result)
{
    current = {};
    Q_EMIT finished(result);
}

HttpResult fetchAndWait(const QUrl& url, const HttpPolicy& policy)
{
    Q_ASSERT(policy.wholeMs > 0);
    HttpConnectionPool pool;
    HttpFetch fetch(pool, policy);
    QEventLoop loop;
    HttpResult result;
    bool done = false;
    QObject::connect(&fetch, &HttpFetch::finished, &loop, [&](const HttpResult& answer) {
        result = answer;
        done = true;
        loop.quit();
    });
    fetch.send(url);
    if (!done)
        loop.exec();
    return result;
}
