#include "catalogue/ByteFormatter.h"
#include "catalogue/ParsedModel.h"
#include "catalogue/StoreRoots.h"
#include "download/Download.h"
#include "platform/AttributedLabel.h"
#include "platform/Colors.h"
#include "platform/HoverableMenuRow.h"
#include "platform/NotificationCenter.h"
#include "support/HoverEvents.h"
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
