// The Link field as the hub sends it on a paged listing (rel="next") and on a file's redirect
// (rel="xet-auth", rel="xet-reconstruction-info"), and the forms RFC 8288 allows besides.

#include "hub/LinkHeader.h"

#include <QtTest>

Q_DECLARE_METATYPE(QList<HttpLink>)

class TestLinkHeader : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void links_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QList<HttpLink>>("links");
        QTest::addColumn<QString>("next");   // nextPageLink against the base below; empty: none

        const QByteArray treeNext = "https://huggingface.co/api/models/acme/big/tree/main?expand=false&recursive=true"
                                    "&cursor=ZXlKbWFXeGxYMjVoYldVaU9pSXdNREF3TURBd01EQXdMbUpwYmlKOToxMDAw";
        QTest::newRow("the hub's next page") << "<" + treeNext + ">; rel=\"next\""
                                             << QList<HttpLink>{{treeNext, {"next"}}} << QString::fromLatin1(treeNext);
        const QByteArray xetAuth = "https://huggingface.co/api/models/acme/big/xet-read-token/0c0ffee";
        const QByteArray reconstruction = "https://cas-server.xethub.hf.co/v1/reconstructions/a3c5e7";
        QTest::newRow("a file's redirect: no next page")
            << "<" + xetAuth + ">; rel=\"xet-auth\", <" + reconstruction + ">; rel=\"xet-reconstruction-info\""
            << QList<HttpLink>{{xetAuth, {"xet-auth"}}, {reconstruction, {"xet-reconstruction-info"}}} << QString();
        QTest::newRow("next after another link, unquoted, upper case")
            << QByteArray("</first>; rel=first, </page/2>; REL=NEXT")
            << QList<HttpLink>{{"/first", {"first"}}, {"/page/2", {"next"}}}
            << QStringLiteral("https://huggingface.co/page/2");
        QTest::newRow("several relations, other parameters, commas quoted")
            << QByteArray("<https://h.example/p?c=2>; title=\"a, b; c\"; rel=\"last next\"; type=\"application/json\"")
            << QList<HttpLink>{{"https://h.example/p?c=2", {"last", "next"}}}
            << QStringLiteral("https://h.example/p?c=2");
        QTest::newRow("relative to the answer")
            << QByteArray("<?cursor=abc>; rel=\"next\"") << QList<HttpLink>{{"?cursor=abc", {"next"}}}
            << QStringLiteral("https://huggingface.co/api/models?cursor=abc");
        QTest::newRow("empty") << QByteArray() << QList<HttpLink>() << QString();
        QTest::newRow("no relation") << QByteArray("<https://h.example/x>")
                                     << QList<HttpLink>{{"https://h.example/x", {}}} << QString();
        QTest::newRow("broken after a good link") << QByteArray("</a>; rel=\"prev\", https://h.example/b; rel=\"next\"")
                                                  << QList<HttpLink>{{"/a", {"prev"}}} << QString();
        QTest::newRow("unclosed") << QByteArray("<https://h.example/b; rel=\"next\"") << QList<HttpLink>() << QString();
    }
    void links()
    {
        QFETCH(QByteArray, value);
        QFETCH(QList<HttpLink>, links);
        QFETCH(QString, next);
        QCOMPARE(parseLinkHeader(value), links);
        const std::optional<QUrl> found =
            nextPageLink(value, QUrl(QStringLiteral("https://huggingface.co/api/models?limit=3")));
        QCOMPARE(found ? found->toString(QUrl::FullyEncoded) : QString(), next);
    }
};

QTEST_GUILESS_MAIN(TestLinkHeader)
#include "test_link_header.moc"
