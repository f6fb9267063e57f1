#include "catalogue/ByteFormatter.h"
#include "catalogue/HubCacheLayout.h"
#include "catalogue/ParsedModel.h"
#include "catalogue/StoreRoots.h"
#include "download/Download.h"
#include "platform/AttributedLabel.h"
#include "platform/Colors.h"
#include "platform/HoverableMenuRow.h"
#include "platform/NotificationCenter.h"
#include "support/HoverEvents.h"
#include "support/HubRepoFixture.h"
#include "views/DownloadChoiceList.h"
#include "views/DownloadChoiceRow.h"
#include "views/DownloadStateButton.h"
#include "views/ExploreRowView.h"
#include "views/MarqueeLabel.h"
#include "views/ModelMenuItemView.h"

#include <QApplication>
#include <QDir>
#include <QEnterEvent>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <vector>

namespace {

constexpr int rowWidth = 460;
constexpr int sizeColumn = 60;

ParsedModel hubModel(const QString& publisher, const QString& repo)
{
    return ParsedModel(publisher, repo, QString(), Source::huggingFace);
}

void postState(const QVariant& repoID, const QVariant& state)
{
    QVariantMap info;
    if (repoID.isValid())
        info.insert(downloadRepoIDKey, repoID);
    if (state.isValid())
        info.insert(downloadStateKey, state);
    NotificationCenter::defaultCenter().post(downloadStateChangedNotification, nullptr, info);
}

// Stands in for the download manager: a registry of states and a log of the calls made.
struct FakeManager {
    std::map<QString, DownloadState> registry;
    QStringList calls;
    DownloadActions actions;
    FakeManager()
    {
        actions.registeredState = [this](const QString& id) -> std::optional<DownloadState> {
            const auto found = registry.find(id);
            if (found == registry.end())
                return std::nullopt;
            return found->second;
        };
        actions.startDownload = [this](const QString& id, qint64 total) {
            calls << QStringLiteral("start %1 %2").arg(id).arg(total);
        };
        actions.pauseDownload = [this](const QString& id) { calls << QStringLiteral("pause ") + id; };
        actions.resumeDownload = [this](const QString& id) { calls << QStringLiteral("resume ") + id; };
    }
};

void markDownloaded(const QString& publisher, const QString& repo)
{
    const QString refs = hubCacheRoot() + QStringLiteral("/models--%1--%2/refs").arg(publisher, repo);
    QVERIFY(QDir().mkpath(refs));
    QFile main(refs + QStringLiteral("/main"));
    QVERIFY(main.open(QIODevice::WriteOnly));
    main.write("0123456789abcdef0123456789abcdef01234567");
}

}   // namespace

Q_DECLARE_METATYPE(QList<HubRepoFile>)

class TestExploreRow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { QCOMPARE(currentHoveredRow(), nullptr); }

    void firstStateComesFromTheRegistryThenTheCache_data()
    {
        QTest::addColumn<QString>("repo");
        QTest::addColumn<bool>("registeredPaused");
        QTest::addColumn<bool>("inCache");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("nothing known") << QStringLiteral("Fresh-1B") << false << false
                                       << QStringLiteral("arrow.down.circle.fill") << true;
        QTest::newRow("paused download") << QStringLiteral("Paused-1B") << true << false
                                         << QStringLiteral("arrow.down.circle.badge.pause") << true;
        QTest::newRow("complete in the cache")
            << QStringLiteral("Cached-1B") << false << true << QStringLiteral("checkmark.circle.fill") << false;
        QTest::newRow("registry before the cache")
            << QStringLiteral("Both-1B") << true << true << QStringLiteral("arrow.down.circle.badge.pause") << true;
    }
    void firstStateComesFromTheRegistryThenTheCache()
    {
        QFETCH(QString, repo);
        QFETCH(bool, registeredPaused);
        QFETCH(bool, inCache);
        QFETCH(QString, symbol);
        QFETCH(bool, enabled);
        FakeManager manager;
        if (registeredPaused)
            manager.registry[QStringLiteral("acme/") + repo] = DownloadState::paused(0.5, 500, 1000);
        if (inCache)
            markDownloaded(QStringLiteral("acme"), repo);
        ExploreRowView row(hubModel(QStringLiteral("acme"), repo), 1000, rowWidth, sizeColumn, manager.actions);
        DownloadStateButton* button = row.downloadButton();
        QCOMPARE(button->symbolName(), symbol);
        QCOMPARE(button->isEnabled(), enabled);
        if (registeredPaused)
            QVERIFY(button->toolTip().endsWith(QStringLiteral("Click to resume")));
        if (!enabled)
            QCOMPARE(button->tint(), Colors::systemGreen());
    }

    void followsOnlyItsOwnNotifications()
    {
        FakeManager manager;
        ExploreRowView row(hubModel(QStringLiteral("acme"), QStringLiteral("Corvid-8B")), 1000, rowWidth, sizeColumn,
                           manager.actions);
        DownloadStateButton* button = row.downloadButton();
        const QVariant queued = QVariant::fromValue(DownloadState::queued());

        postState(QStringLiteral("acme/Other-8B"), queued);
        QVERIFY(button->currentState().isNotStarted());
        postState(QVariant(), queued);
        QVERIFY(button->currentState().isNotStarted());
        postState(42, queued);
        QVERIFY(button->currentState().isNotStarted());
        postState(QStringLiteral("acme/Corvid-8B"), QVariant());
        QVERIFY(button->currentState().isNotStarted());
        postState(QStringLiteral("acme/Corvid-8B"), QStringLiteral("queued"));
        QVERIFY(button->currentState().isNotStarted());

        postState(QStringLiteral("acme/Corvid-8B"), queued);
        QVERIFY(button->currentState().isQueued());
        postState(QStringLiteral("acme/Corvid-8B"),
                  QVariant::fromValue(DownloadState::downloading(0.25, 250, 1000, 100)));
        QVERIFY(button->currentState().isDownloading());
        QCOMPARE(button->symbolName(), QStringLiteral("arrow.down.circle"));
        QCOMPARE(button->variableValue(), 0.25);
    }

    void tapTable_data()
    {
        QTest::addColumn<DownloadState>("state");
        QTest::addColumn<QString>("expectedCall");
        QTest::newRow("not started") << DownloadState::notStarted() << QStringLiteral("start acme/Corvid-8B 5000");
        QTest::newRow("failed") << DownloadState::failed(QStringLiteral("Offline"))
                                << QStringLiteral("start acme/Corvid-8B 5000");
        QTest::newRow("downloading") << DownloadState::downloading(0.5, 1, 2, 3)
                                     << QStringLiteral("pause acme/Corvid-8B");
        QTest::newRow("paused") << DownloadState::paused(0.5, 1, 2) << QStringLiteral("resume acme/Corvid-8B");
        QTest::newRow("queued") << DownloadState::queued() << QString();
    }
    void tapTable()
    {
        QFETCH(DownloadState, state);
        QFETCH(QString, expectedCall);
        FakeManager manager;
        ExploreRowView row(hubModel(QStringLiteral("acme"), QStringLiteral("Corvid-8B")), 5000, rowWidth, sizeColumn,
                           manager.actions);
        row.show();
        QVERIFY(QTest::qWaitForWindowExposed(&row));
        row.downloadButton()->applyState(state);
        QTest::mouseClick(row.downloadButton(), Qt::LeftButton);
        QCOMPARE(manager.calls, expectedCall.isEmpty() ? QStringList() : QStringList{expectedCall});
        // The tap itself changes nothing: the new state arrives by notification.
        QCOMPARE(row.downloadButton()->currentState().kind(), state.kind());
    }

    void completedButtonIgnoresClicks()
    {
        FakeManager manager;
        ExploreRowView row(hubModel(QStringLiteral("acme"), QStringLiteral("Corvid-8B")), 5000, rowWidth, sizeColumn,
                           manager.actions);
        row.show();
        QVERIFY(QTest::qWaitForWindowExposed(&row));
        row.downloadButton()->applyState(DownloadState::completed());
        QTest::mouseClick(row.downloadButton(), Qt::LeftButton);
        QVERIFY(manager.calls.isEmpty());
    }

    void sizeArrivesLaterAndIsUsedToStart()
    {
        FakeManager manager;
        ExploreRowView row(hubModel(QStringLiteral("acme"), QStringLiteral("Corvid-8B")), std::nullopt, rowWidth,
                           sizeColumn, manager.actions);
        row.show();
        QVERIFY(QTest::qWaitForWindowExposed(&row));
        QCOMPARE(row.sizeField()->attributedText().plainText(), QStringLiteral("—"));
        QTest::mouseClick(row.downloadButton(), Qt::LeftButton);
        QCOMPARE(manager.calls.takeFirst(), QStringLiteral("start acme/Corvid-8B 0"));

        row.setSizeBytes(16'060'000'000);
        row.refreshContent();
        QCOMPARE(row.sizeField()->attributedText().plainText(), byteFormatter(16'060'000'000));
        QTest::mouseClick(row.downloadButton(), Qt::LeftButton);
        QCOMPARE(manager.calls.takeFirst(), QStringLiteral("start acme/Corvid-8B 16060000000"));
    }

    void hoverTintsTheButtonAndHoverIsExclusiveAcrossRowKinds()
    {
        FakeManager manager;
        const QString longRepo = QStringLiteral("Heron-70B-Instruct-Extended-Context-Reasoning-Preview-Edition-v2");
        ExploreRowView a(hubModel(QStringLiteral("acme"), longRepo), 1000, rowWidth, sizeColumn, manager.actions);
        ModelMenuItemView b(
            ParsedModel(QStringLiteral("acme"), QStringLiteral("Corvid-8B"), QStringLiteral("/m"), Source::lmStudio),
            1000, false, rowWidth, sizeColumn);
        a.show();
        b.show();
        QCOMPARE(a.downloadButton()->tint(), Colors::secondaryLabel());
        sendEnter(&a);
        QVERIFY(a.isHovered());
        QVERIFY(a.titleLabel()->isMarqueeing());
        QCOMPARE(a.downloadButton()->tint(), Colors::selectedMenuItemText());
        QCOMPARE(a.titleLabel()->attributedText().runs().at(2).color, Colors::selectedMenuItemText());

        sendEnter(&b);   // no leave for a
        QVERIFY(!a.isHovered());
        QVERIFY(!a.titleLabel()->isMarqueeing());
        QCOMPARE(a.downloadButton()->tint(), Colors::secondaryLabel());
        QCOMPARE(a.titleLabel()->attributedText().runs().at(2).color, Colors::label());
        QCOMPARE(currentHoveredRow(), &b);
        sendLeave(&b);
        sendLeave(&b);
        QCOMPARE(currentHoveredRow(), nullptr);
    }

    void failedAndCompletedKeepTheirTintWhileHovered()
    {
        FakeManager manager;
        ExploreRowView row(hubModel(QStringLiteral("acme"), QStringLiteral("Corvid-8B")), 1000, rowWidth, sizeColumn,
                           manager.actions);
        row.downloadButton()->applyState(DownloadState::failed(QStringLiteral("Offline")));
        sendEnter(&row);
        QCOMPARE(row.downloadButton()->tint(), Colors::systemOrange());
        sendLeave(&row);
        QCOMPARE(row.downloadButton()->tint(), Colors::systemOrange());
    }

    // A repository of several quantisations: the tap asks the hub for its files, the size column turns
    // to the default choice's size, the list of choices opens, and picking one downloads only its files.
    // A repository with one choice starts that download at once, without a list.
    void tapOffersChoicesThenDownloadsThePick_data()
    {
        QTest::addColumn<QList<HubRepoFile>>("files");
        QTest::addColumn<QStringList>("listed");   // the list's rows, by the start of their text; empty: no list
        QTest::addColumn<int>("pickedRow");
        QTest::addColumn<QStringList>("fetched");   // the files asked of the hub, in order
        const HubRepoFile readme{QStringLiteral("README.md"), QByteArray("# Wren\n"), false};
        const HubRepoFile q4{QStringLiteral("wren-3b.Q4_K_M.gguf"), QByteArray(64 * 1024, '4'), true};
        const HubRepoFile q8{QStringLiteral("wren-3b.Q8_0.gguf"), QByteArray(128 * 1024, '8'), true};
        QTest::newRow("several choices") << QList<HubRepoFile>{readme, q4, q8}
                                         << QStringList{"Q4_K_M —", "Q4_K_M in LM Studio —", "Q8_0 —",
                                                        "Q8_0 in LM Studio —", "All files —"}
                                         << 2 << QStringList{"README.md", "wren-3b.Q8_0.gguf"};
        QTest::newRow("one choice") << QList<HubRepoFile>{readme, q4} << QStringList() << -1
                                    << QStringList{"README.md", "wren-3b.Q4_K_M.gguf"};
    }
    void tapOffersChoicesThenDownloadsThePick()
    {
        QFETCH(QList<HubRepoFile>, files);
        QFETCH(QStringList, listed);
        QFETCH(int, pickedRow);
        QFETCH(QStringList, fetched);
        const QString sha = QStringLiteral("3c5e7a9c1e3a5c7e9a1c3e5a7c9e1a3c5e7a9c1e");
        const QString repo = QStringLiteral("acme/") + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-');
        TestHttpServer server;
        QVERIFY(server.listen());
        qputenv("HF_ENDPOINT", server.url(QStringLiteral("/")).toString().toUtf8());
        serveHubRepo(server, repo, sha, files);
        DownloadManager manager;
        ExploreRowView row(hubModel(QStringLiteral("acme"), repo.section(QLatin1Char('/'), 1)), 999'999'999, rowWidth,
                           sizeColumn, DownloadActions::of(manager));
        row.show();
        QVERIFY(QTest::qWaitForWindowExposed(&row));

        QTest::mouseClick(row.downloadButton(), Qt::LeftButton);
        // The default choice: README and Q4_K_M.
        const qint64 defaultSize = files[0].content.size() + files[1].content.size();
        QTRY_COMPARE(row.sizeField()->attributedText().plainText(), byteFormatter(defaultSize));
        if (!listed.isEmpty()) {
            QTRY_VERIFY(row.choiceList() && row.choiceList()->isVisible());
            DownloadChoiceList* list = row.choiceList();
            QCOMPARE(list->rows().size(), listed.size());
            for (int index = 0; index < listed.size(); ++index) {
                const QString text = list->rows().at(index)->textField()->attributedText().plainText();
                QVERIFY2(text.contains(listed.at(index)), qPrintable(text));
                QVERIFY(list->rows().at(index)->isVisibleTo(list));
            }
            QCOMPARE(list->highlightedRow(), 0);   // the default, Q4_K_M
            QTest::mouseClick(list->rows().at(pickedRow), Qt::LeftButton);
            QTRY_VERIFY(!row.choiceList());
        }
        QTRY_VERIFY(row.downloadButton()->currentState().isCompleted());
        QCOMPARE(resolvedHubFiles(server, repo, sha), fetched);
        const QString snapshot = repoDirectory(repo) + QStringLiteral("/snapshots/") + sha;
        QStringList placed = QDir(snapshot).entryList(QDir::Files | QDir::System);
        placed.sort();
        QCOMPARE(placed, fetched);
        if (pickedRow >= 0)
            QCOMPARE(row.sizeField()->attributedText().plainText(),
                     byteFormatter(files[0].content.size() + files[2].content.size()));
        qunsetenv("HF_ENDPOINT");
    }

    void realManagerAgainstNothingEndsFailed()
    {
        // The shared manager, with the hub pointed at a port nobody listens on.
        qputenv("HF_ENDPOINT", "http://127.0.0.1:9");
        ExploreRowView row(hubModel(QStringLiteral("nobody"), QStringLiteral("Nothing-1B")), 1000, rowWidth, sizeColumn,
                           DownloadActions::of(DownloadManager::shared()));
        row.show();
        QVERIFY(QTest::qWaitForWindowExposed(&row));
        QVERIFY(row.downloadButton()->currentState().isNotStarted());
        QTest::mouseClick(row.downloadButton(), Qt::LeftButton);
        QTRY_VERIFY(row.downloadButton()->currentState().isFailed());
        QCOMPARE(row.downloadButton()->tint(), Colors::systemOrange());
        QVERIFY(row.downloadButton()->isEnabled());
        QVERIFY(row.downloadButton()->toolTip().startsWith(QStringLiteral("Failed: ")));
        qunsetenv("HF_ENDPOINT");
    }
};

int main(int argc, char** argv)
{
    // A private home: the hub cache that decides "already downloaded" lives in it.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    QApplication app(argc, argv);
    TestExploreRow test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_explore_row.moc"
