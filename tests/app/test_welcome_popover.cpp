#include "app/WelcomeOffer.h"
#include "app/WelcomePopover.h"
#include "app/WelcomeView.h"
#include "platform/Preferences.h"

#include <QApplication>
#include <QLabel>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

class WelcomePopoverTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir configHome;
    // Short enough that nothing waits seconds, long enough to see the state in between.
    const WelcomeTiming fast{50, 300, 0};

    static void closeActivePopover()
    {
        if (WelcomePopover* popover = activeWelcomePopover())
            popover->close();
        QTRY_VERIFY(activeWelcomePopover() == nullptr);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(configHome.isValid());
        qputenv("XDG_CONFIG_HOME", configHome.path().toUtf8());
        QCoreApplication::setOrganizationName(QStringLiteral("larkspan"));
        QCoreApplication::setApplicationName(QStringLiteral("larkspan"));
    }

    void init() { setPreferenceBool(hasSeenWelcomePopoverKey, false); }
    void cleanup() { closeActivePopover(); }

    void firstLaunchRecordsTheOfferBeforeShowingThePopover()
    {
        QSystemTrayIcon button;
        showWelcomePopoverIfNeeded(&button, fast);

        QVERIFY(preferenceBool(hasSeenWelcomePopoverKey));
        QVERIFY(activeWelcomePopover() == nullptr);
        for (QWidget* window : QApplication::topLevelWidgets())
            QVERIFY(!window->isVisible());

        QTRY_VERIFY(activeWelcomePopover() != nullptr && activeWelcomePopover()->isVisible());
        WelcomePopover* popover = activeWelcomePopover();
        QCOMPARE(popover->size(), QSize(240, 92));
        // A tool window shown without activation: it grabs neither keyboard nor pointer, so what the
        // user types into another window still goes there.
        QCOMPARE(popover->windowType(), Qt::Tool);
        QVERIFY(popover->testAttribute(Qt::WA_ShowWithoutActivating));
        QVERIFY(popover->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
        QCOMPARE(QApplication::activePopupWidget(), nullptr);
        QCOMPARE(QWidget::keyboardGrabber(), nullptr);
        QCOMPARE(QWidget::mouseGrabber(), nullptr);
        auto* title = popover->findChild<QLabel*>(QStringLiteral("welcomeTitle"));
        auto* body = popover->findChild<QLabel*>(QStringLiteral("welcomeBody"));
        auto* arrow = popover->findChild<QLabel*>(QStringLiteral("welcomeArrow"));
        QVERIFY(title && body && arrow);
        QCOMPARE(title->text(), QStringLiteral("Larkspan lives here!"));
        QCOMPARE(body->text(), QStringLiteral("Click the cube in your panel's tray to browse and manage your models."));
        QVERIFY(!arrow->pixmap().isNull());
    }

    void laterLaunchesShowNothing()
    {
        setPreferenceBool(hasSeenWelcomePopoverKey, true);
        QSystemTrayIcon button;
        showWelcomePopoverIfNeeded(&button, fast);
        QTest::qWait(fast.showDelay * 3);
        QVERIFY(activeWelcomePopover() == nullptr);
        QVERIFY(preferenceBool(hasSeenWelcomePopoverKey));
    }

    void closesByItselfAfterTheAutoCloseDelay()
    {
        QSystemTrayIcon button;
        showWelcomePopoverIfNeeded(&button, fast);
        QTRY_VERIFY(activeWelcomePopover() != nullptr);
        QPointer<WelcomePopover> popover = activeWelcomePopover();
        QVERIFY(popover->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(popover.isNull(), 5000);
        QVERIFY(activeWelcomePopover() == nullptr);
    }

    void fadesOutWhenClosingByItself()
    {
        QSystemTrayIcon button;
        showWelcomePopoverIfNeeded(&button, {20, 100, 60});
        QTRY_VERIFY(activeWelcomePopover() != nullptr);
        QPointer<WelcomePopover> popover = activeWelcomePopover();
        QTRY_VERIFY_WITH_TIMEOUT(popover.isNull(), 5000);
    }

    void anOfferWhoseButtonIsGoneShowsNothing()
    {
        auto button = std::make_unique<QSystemTrayIcon>();
        showWelcomePopoverIfNeeded(button.get(), fast);
        button.reset();
        QTest::qWait(fast.showDelay * 3);
        QVERIFY(activeWelcomePopover() == nullptr);
        QVERIFY(preferenceBool(hasSeenWelcomePopoverKey));

        // The offer was made once and for all: a new launch shows nothing either.
        QSystemTrayIcon nextButton;
        showWelcomePopoverIfNeeded(&nextButton, fast);
        QTest::qWait(fast.showDelay * 3);
        QVERIFY(activeWelcomePopover() == nullptr);
    }

    void aPopoverClosedByTheUserIsNotTouchedByTheAutoCloseStep()
    {
        QSystemTrayIcon button;
        showWelcomePopoverIfNeeded(&button, fast);
        QTRY_VERIFY(activeWelcomePopover() != nullptr);
        QPointer<WelcomePopover> popover = activeWelcomePopover();
        QTest::mouseClick(popover, Qt::LeftButton, {}, QPoint(100, 60));
        QTRY_VERIFY(popover.isNull());
        QTRY_VERIFY(activeWelcomePopover() == nullptr);
        QTest::qWait(fast.autoCloseDelay * 2);   // the pending close step must not run on a dead popover
    }

    void bodyWrapsWithinTheTextColumn()
    {
        WelcomeView view;
        auto* body = view.findChild<QLabel*>(QStringLiteral("welcomeBody"));
        auto* title = view.findChild<QLabel*>(QStringLiteral("welcomeTitle"));
        QVERIFY(body && title);
        QCOMPARE(body->geometry().left(), 14);
        QCOMPARE(body->width(), 212);
        QVERIFY(body->wordWrap());
        QVERIFY(body->geometry().top() >= title->geometry().bottom());
        // The text needs two lines at 212 and none may be cut off.
        QVERIFY(body->height() >= 2 * body->fontMetrics().height());
        QVERIFY(body->geometry().bottom() < view.height());
        QCOMPARE(view.width(), 240);
        QVERIFY(view.height() >= 92);
    }

    void placement_data()
    {
        QTest::addColumn<QRect>("anchor");
        QTest::addColumn<QRect>("expected");
        QTest::addColumn<bool>("pointsUp");
        QTest::addColumn<int>("arrowX");   // the arrow's centre, from the popover's left edge

        QTest::newRow("icon in a top panel: centred below it")
            << QRect(600, 0, 24, 24) << QRect(492, 28, 240, 92) << true << 120;
        // Pushed aside by the screen's edge, the popover still points at the icon's centre.
        QTest::newRow("icon at the right edge: kept on the screen, arrow over the icon")
            << QRect(1236, 0, 24, 24) << QRect(1040, 28, 240, 92) << true << 208;
        QTest::newRow("icon in the corner: the arrow stops short of the edge")
            << QRect(1256, 0, 24, 24) << QRect(1040, 28, 240, 92) << true << 224;
        QTest::newRow("icon at the left edge: kept on the screen")
            << QRect(0, 0, 24, 24) << QRect(0, 28, 240, 92) << true << 16;
        QTest::newRow("icon in a bottom panel: above it, arrow down")
            << QRect(1200, 776, 24, 24) << QRect(1040, 680, 240, 92) << false << 172;
        QTest::newRow("geometry unknown: top-right corner") << QRect() << QRect(1032, 8, 240, 92) << true << 120;
        QTest::newRow("zero-sized geometry: top-right corner")
            << QRect(300, 300, 0, 0) << QRect(1032, 8, 240, 92) << true << 120;
    }

    void placement()
    {
        QFETCH(QRect, anchor);
        QFETCH(QRect, expected);
        QFETCH(bool, pointsUp);
        QFETCH(int, arrowX);
        const WelcomePlacement placed = welcomePlacement(anchor, QRect(0, 0, 1280, 800), QSize(240, 92));
        QCOMPARE(placed.frame, expected);
        QCOMPARE(placed.pointsUp, pointsUp);
        QCOMPARE(placed.arrowCentreX, arrowX);
        // Drawn where it was placed.
        const WelcomeView view(pointsUp, arrowX);
        const auto* arrow = view.findChild<QLabel*>(QStringLiteral("welcomeArrow"));
        QCOMPARE(arrow->geometry().center().x() + 1, arrowX);
    }
};

QTEST_MAIN(WelcomePopoverTest)
#include "test_welcome_popover.moc"
