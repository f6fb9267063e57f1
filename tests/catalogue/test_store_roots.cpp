#include "support/ScopedEnvironment.h"

#include "catalogue/StoreRoots.h"

#include <QTemporaryDir>
#include <QTest>

class TestStoreRoots : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void hubCacheRootFollowsTheHubsOwnOrder_data();
    void hubCacheRootFollowsTheHubsOwnOrder();
};

void TestStoreRoots::hubCacheRootFollowsTheHubsOwnOrder_data()
{
    // Values of HF_HUB_CACHE, HUGGINGFACE_HUB_CACHE, HF_HOME, XDG_CACHE_HOME ("-": unset), and the
    // expected roots of the cache and of the hub's home; "<home>" is the test's home folder.
    QTest::addColumn<QStringList>("variables");
    QTest::addColumn<QString>("cache");
    QTest::addColumn<QString>("hfHome");

    const QString h = QStringLiteral("<home>/.cache/huggingface");
    QTest::newRow("nothing set") << QStringList{"-", "-", "-", "-"} << h + "/hub" << h;
    QTest::newRow("all set: HF_HUB_CACHE wins") << QStringList{"/a/hub", "/b/hub", "/c", "/d"} << "/a/hub"
                                                << "/c";
    QTest::newRow("legacy HUGGINGFACE_HUB_CACHE before HF_HOME") << QStringList{"-", "/b/hub", "/c", "/d"} << "/b/hub"
                                                                 << "/c";
    QTest::newRow("HF_HOME before XDG_CACHE_HOME") << QStringList{"-", "-", "/c", "/d"} << "/c/hub"
                                                   << "/c";
    QTest::newRow("XDG_CACHE_HOME alone") << QStringList{"-", "-", "-", "/d"} << "/d/huggingface/hub"
                                          << "/d/huggingface";
    QTest::newRow("empty values count as unset") << QStringList{"", "", "", ""} << h + "/hub" << h;
    QTest::newRow("empty HF_HUB_CACHE falls through") << QStringList{"", "/b/hub", "-", "-"} << "/b/hub" << h;
    QTest::newRow("tilde is the home folder") << QStringList{"-", "-", "~/hf", "-"} << "<home>/hf/hub"
                                              << "<home>/hf";
    QTest::newRow("trailing slash and dots cleaned") << QStringList{"/a/./cache//", "-", "-", "-"} << "/a/cache" << h;
}

void TestStoreRoots::hubCacheRootFollowsTheHubsOwnOrder()
{
    QFETCH(QStringList, variables);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const auto value = [&](int index) -> ScopedEnvironment::Value {
        if (variables.at(index) == QLatin1String("-"))
            return std::nullopt;
        return variables.at(index).toUtf8();
    };
    const ScopedEnvironment environment{{"HOME", home.path().toUtf8()},
                                        {"HF_HUB_CACHE", value(0)},
                                        {"HUGGINGFACE_HUB_CACHE", value(1)},
                                        {"HF_HOME", value(2)},
                                        {"XDG_CACHE_HOME", value(3)}};
    const auto expanded = [&](QString path) { return path.replace(QLatin1String("<home>"), home.path()); };
    QFETCH(QString, cache);
    QCOMPARE(hubCacheRootFromEnvironment(), expanded(cache));
    QFETCH(QString, hfHome);
    QCOMPARE(huggingFaceHome(), expanded(hfHome));
}

QTEST_GUILESS_MAIN(TestStoreRoots)
#include "test_store_roots.moc"
