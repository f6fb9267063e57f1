/*
 * Checks how the hub and API base URLs follow from HF_ENDPOINT, and how paths and single segments
 * are appended to a base URL. Qt Test runs each slot once per row of the _data slot with the same
 * name, and QFETCH picks the row's columns by name and type. The environment is changed through an
 * EndpointVariable inside the test body, so one row's value does not leak into the next. Results
 * are compared in fully encoded form, which makes percent-encoding part of what is tested.
 */
#include "hub/HubEndpoints.h"

#include "EndpointVariable.h"

#include <QtTest>

using OptionalBytes = std::optional<QByteArray>;

class TestHubEndpoints : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void baseURLs_data();
    void baseURLs();
    void appendingPath_data();
    void appendingPath();
    void appendingSegmentsKeepsSlashesInside();
};

void TestHubEndpoints::baseURLs_data()
{
    QTest::addColumn<OptionalBytes>("variable");
    QTest::addColumn<QString>("hub");   // empty: invalid
    QTest::addColumn<QString>("api");

    QTest::newRow("unset") << OptionalBytes() << QStringLiteral("https://huggingface.co")
                           << QStringLiteral("https://huggingface.co/api");
    // This optional holds a value, so apply takes the qputenv branch, unlike the row above; both
    // must end at the default host.
    QTest::newRow("empty counts as unset") << OptionalBytes("") << QStringLiteral("https://huggingface.co")
                                           << QStringLiteral("https://huggingface.co/api");
    QTest::newRow("http mirror") << OptionalBytes("http://127.0.0.1:8080") << QStringLiteral("http://127.0.0.1:8080")
                                 << QStringLiteral("http://127.0.0.1:8080/api");
    QTest::newRow("trailing slash") << OptionalBytes("https://mirror.example/")
                                    << QStringLiteral("https://mirror.example")
                                    << QStringLiteral("https://mirror.example/api");
    // The prefix is part of the base: "/hf/" loses its last slash and "/api" goes behind it,
    // giving "/hf/api".
    QTest::newRow("path prefix") << OptionalBytes("https://mirror.example/hf/")
                                 << QStringLiteral("https://mirror.example/hf")
                                 << QStringLiteral("https://mirror.example/hf/api");
    QTest::newRow("surrounding blanks") << OptionalBytes(" https://mirror.example\n")
                                        << QStringLiteral("https://mirror.example")
                                        << QStringLiteral("https://mirror.example/api");
    // From here on both expected strings are empty, which the test reads as "the URL must be
    // invalid". A bad value must not fall back to the default host.
    QTest::newRow("other scheme") << OptionalBytes("ftp://mirror.example") << QString() << QString();
    QTest::newRow("file url") << OptionalBytes("file:///srv/hub") << QString() << QString();
    QTest::newRow("no scheme") << OptionalBytes("mirror.example") << QString() << QString();
    QTest::newRow("no host") << OptionalBytes("http://") << QString() << QString();
    QTest::newRow("not a url") << OptionalBytes("http://exa mple.com") << QString() << QString();
    QTest::newRow("query") << OptionalBytes("https://mirror.example?x=1") << QString() << QString();
}

void TestHubEndpoints::baseURLs()
{
    QFETCH(OptionalBytes, variable);
    QFETCH(QString, hub);
    QFETCH(QString, api);

    // Must be a named object: it keeps the variable in place for all calls below and restores it
    // even when a failing QCOMPARE returns early.
    const EndpointVariable scoped(variable);
    QCOMPARE(hubBaseURL().isValid(), !hub.isEmpty());
    QCOMPARE(apiBaseURL().isValid(), !api.isEmpty());
    if (!hub.isEmpty()) {
        QCOMPARE(hubBaseURL().toString(QUrl::FullyEncoded), hub);
        QCOMPARE(apiBaseURL().toString(QUrl::FullyEncoded), api);
    }
}

void TestHubEndpoints::appendingPath_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");

    QTest::newRow("repository id") << QStringLiteral("https://huggingface.co/api/models")
                                   << QStringLiteral("acme/Corvid-8B")
                                   << QStringLiteral("https://huggingface.co/api/models/acme/Corvid-8B");
    QTest::newRow("file in subfolders") << QStringLiteral("https://h.example/acme/m/resolve/abc")
                                        << QStringLiteral("onnx/fp16/model.onnx")
                                        << QStringLiteral("https://h.example/acme/m/resolve/abc/onnx/fp16/model.onnx");
    QTest::newRow("base with trailing slash") << QStringLiteral("https://h.example/api/") << QStringLiteral("models")
                                              << QStringLiteral("https://h.example/api/models");
    // The slash still separates segments, while space, #, ? and % become %20, %23, %3F and %25.
    // Left raw, # would start a fragment and ? a query, cutting the path short.
    QTest::newRow("characters a path cannot hold")
        << QStringLiteral("https://h.example") << QStringLiteral("a b/c#d?e%f")
        << QStringLiteral("https://h.example/a%20b/c%23d%3Fe%25f");
    // Each character is encoded by its UTF-8 bytes: ö gives %C3%B6 and ß gives %C3%9F.
    QTest::newRow("non-ASCII") << QStringLiteral("https://h.example") << QStringLiteral("Größe/日本.gguf")
                               << QStringLiteral("https://h.example/Gr%C3%B6%C3%9Fe/%E6%97%A5%E6%9C%AC.gguf");
    QTest::newRow("path characters stay") << QStringLiteral("https://h.example") << QStringLiteral("a+b@c:d=e,f")
                                          << QStringLiteral("https://h.example/a+b@c:d=e,f");
}

void TestHubEndpoints::appendingPath()
{
    QFETCH(QString, base);
    QFETCH(QString, path);
    QFETCH(QString, expected);

    // The leading :: is needed, since the slot of the same name hides the free function inside
    // this class.
    QCOMPARE(::appendingPath(QUrl(base), path).toString(QUrl::FullyEncoded), expected);
}

// An owner name is one segment: a "/" in it must not reach another endpoint.
void TestHubEndpoints::appendingSegmentsKeepsSlashesInside()
{
    // The middle segment becomes "..%2Fmodels%2Fx". With raw slashes, ".." would step out of
    // "users" and the request would go to /api/models/x.
    const QUrl url =
        appendingPathSegments(QUrl(QStringLiteral("https://h.example/api")),
                              {QStringLiteral("users"), QStringLiteral("../models/x"), QStringLiteral("overview")});
    QCOMPARE(url.toString(QUrl::FullyEncoded), QStringLiteral("https://h.example/api/users/..%2Fmodels%2Fx/overview"));
    // An invalid base stays invalid instead of turning into the relative URL "models".
    QVERIFY(!::appendingPath(QUrl(), QStringLiteral("models")).isValid());
}

QTEST_GUILESS_MAIN(TestHubEndpoints)
#include "test_hub_endpoints.moc"
