/*
 * Exercises the one-time welcome popover from the stored "seen" preference through to the
 * popover's destruction. Behaviour tests hand a tray icon to showWelcomePopoverIfNeeded(), let the
 * event loop run and look at activeWelcomePopover(), which is state shared by the whole process;
 * init() and cleanup() therefore reset the preference and close whatever popover is left between
 * tests. Placement is checked as pure arithmetic through welcomePlacement(), with tables of icon,
 * screen, available area and cursor. The click filter is fed hand-built X11 events, so that part
 * needs no X server.
 */
#include "app/GlobalClickWatcher.h"
#include "app/WelcomeOffer.h"
#include "app/WelcomePopover.h"
#include "app/WelcomeView.h"
#include "platform/Preferences.h"

#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>

#include <xcb/xinput.h>

#include <cstdint>
#include <memory>

// Qt Test runs the private slots by name. A slot ending in _data fills a table, and its namesake
// runs once per row, with init() and cleanup() around each row; the names given to QFETCH must
// match the columns added there.
class WelcomePopoverTest : public QObject {
    Q_OBJECT

private:
    // Deleted from disk together with the test object, so the preferences written by a run do not
    // outlive it.
    QTemporaryDir configHome;
    // Short enough that nothing waits seconds, long enough to see the state in between.
    const WelcomeTiming fast{50, 300, 0};

    // Closing is not taken as immediate: the wait runs the event loop until the shared pointer is
    // cleared. Without it the next test could find the previous popover and take it for its own.
    // With no popover open, the wait ends at once.
    static void closeActivePopover()
    {
        if (WelcomePopover* popover = activeWelcomePopover())
            popover->close();
        QTRY_VERIFY(activeWelcomePopover() == nullptr);
    }

private Q_SLOTS:
    void initTestCase()
    {
        // An invalid directory would give an unusable path below, and the tests would then work on
        // some other configuration.
        QVERIFY(configHome.isValid());
        // This has to come before the first preference access, which is in init(); initTestCase()
        // runs ahead of it. Later, a configuration path might already have been worked out from
        // the user's real settings.
        qputenv("XDG_CONFIG_HOME", configHome.path().toUtf8());
        QCoreApplication::setOrganizationName(QStringLiteral("larkspan"));
        QCoreApplication::setApplicationName(QStringLiteral("larkspan"));
    }

    // Each test starts as a first launch, whatever the test before it recorded.
    void init() { setPreferenceBool(hasSeenWelcomePopoverKey, false); }
    // Runs after a failed test too, so a popover left by an early return does not reach the next
    // one.
    void cleanup() { closeActivePopover(); }

    void firstLaunchRecordsTheOfferBeforeShowingThePopover()
    {
        QSystemTrayIcon button;
        showWelcomePopoverIfNeeded(&button, fast);

        // Nothing has run the event loop since the call, so these checks see what it did
        // synchronously: the preference is written and the popover is still to come. A wait added
        // above them would let the delayed step run and spoil the check.
        QVERIFY(preferenceBool(hasSeenWelcomePopoverKey));
        QVERIFY(activeWelcomePopover() == nullptr);
        for (QWidget* window : QApplication::topLevelWidgets())
            QVERIFY(!window->isVisible());

        // From here the event loop runs, which lets the delayed step create and show the popover.
        QTRY_VERIFY(activeWelcomePopover() != nullptr && activeWelcomePopover()->isVisible());
        WelcomePopover* popover = activeWelcomePopover();
        // The same size is passed to welcomePlacement() in the placement tests, so a change here
        // has to be made there as well.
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
        // findChild() gives null for an object name that does not exist; this check keeps the
        // lines below from dereferencing it.
        QVERIFY(title && body && arrow);
        QCOMPARE(title->text(), QStringLiteral("Larkspan lives here!"));
        QCOMPARE(body->text(), QStringLiteral("Click the cube in your panel's tray to browse and manage your models."));
        QVERIFY(!arrow->pixmap().isNull());
    }

    void laterLaunchesShowNothing()
    {
        // Undoes what init() has just set, which turns this run into a later launch.
        setPreferenceBool(hasSeenWelcomePopoverKey, true);
        QSystemTrayIcon button;
        showWelcomePopoverIfNeeded(&button, fast);
        // There is no event to wait for when nothing is to happen, so the test outlasts the show
        // delay threefold and then looks.
        QTest::qWait(fast.showDelay * 3);
        QVERIFY(activeWelcomePopover() == nullptr);
        QVERIFY(preferenceBool(hasSeenWelcomePopoverKey));
    }

    void closesByItselfAfterTheAutoCloseDelay()
    {
        QSystemTrayIcon button;
        showWelcomePopoverIfNeeded(&button, fast);
        QTRY_VERIFY(activeWelcomePopover() != nullptr);
        // A QPointer turns null when its object is destroyed, so the wait below proves that the
        // popover is deleted and not merely hidden.
        QPointer<WelcomePopover> popover = activeWelcomePopover();
        QVERIFY(popover->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(popover.isNull(), 5000);
        QVERIFY(activeWelcomePopover() == nullptr);
    }

    void fadesOutWhenClosingByItself()
    {
        QSystemTrayIcon button;
        // Differs from the test above in its timing: the third value is 60 instead of 0. The
        // popover must end up destroyed on this path as well.
        showWelcomePopoverIfNeeded(&button, {20, 100, 60});
        QTRY_VERIFY(activeWelcomePopover() != nullptr);
        QPointer<WelcomePopover> popover = activeWelcomePopover();
        QTRY_VERIFY_WITH_TIMEOUT(popover.isNull(), 5000);
    }

    void anOfferWhoseButtonIsGoneShowsNothing()
    {
        // Held by a unique_ptr so that the test can destroy the icon while the offer is still
        // pending.
        auto button = std::make_unique<QSystemTrayIcon>();
        showWelcomePopoverIfNeeded(button.get(), fast);
        // No event is handled between the call and this line, so the icon is gone before the
        // delayed step can run and has to be noticed missing there.
        button.reset();
        QTest::qWait(fast.showDelay * 3);
        QVERIFY(activeWelcomePopover() == nullptr);
        // The preference was written when the offer was made, before the icon vanished, and it is
        // not taken back.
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
        // The point lies inside the 240 by 92 popover and goes straight to the widget, so this
        // covers its own mouse handling and not the global watcher.
        QTest::mouseClick(popover, Qt::LeftButton, {}, QPoint(100, 60));
        QTRY_VERIFY(popover.isNull());
        QTRY_VERIFY(activeWelcomePopover() == nullptr);
        QTest::qWait(fast.autoCloseDelay * 2);   // the pending close step must not run on a dead popover
    }

    void bodyWrapsWithinTheTextColumn()
    {
        // The view is not shown here, so the geometry checked below must already be in place once
        // the constructor returns.
        WelcomeView view;
        auto* body = view.findChild<QLabel*>(QStringLiteral("welcomeBody"));
        auto* title = view.findChild<QLabel*>(QStringLiteral("welcomeTitle"));
        QVERIFY(body && title);
        // A left margin of 14 and a width of 212 leave 14 on the right of the 240 wide view.
        QCOMPARE(body->geometry().left(), 14);
        QCOMPARE(body->width(), 212);
        QVERIFY(body->wordWrap());
        // QRect::bottom() is the last row inside the rectangle (top + height - 1), so the body may
        // start on the title's last row at the earliest.
        QVERIFY(body->geometry().top() >= title->geometry().bottom());
        // The text needs two lines at 212 and none may be cut off.
        QVERIFY(body->height() >= 2 * body->fontMetrics().height());
        // Strictly less, because the last row inside the view is height() - 1.
        QVERIFY(body->geometry().bottom() < view.height());
        QCOMPARE(view.width(), 240);
        // A minimum and not an exact height: a font with taller lines may make the view grow.
        QVERIFY(view.height() >= 92);
    }

    void placement_data()
    {
        QTest::addColumn<QRect>("anchor");
        QTest::addColumn<QRect>("expected");
        QTest::addColumn<bool>("pointsUp");
        QTest::addColumn<int>("arrowX");   // the arrow's centre, from the popover's left edge

        // The icon's centre is 600 + 12 = 612, so the left edge is 612 - 120 = 492. The top is the
        // icon's lower edge plus a gap of 4: 24 + 4 = 28.
        QTest::newRow("icon in a top panel: centred below it")
            << QRect(600, 0, 24, 24) << QRect(492, 28, 240, 92) << true << 120;
        // Pushed aside by the screen's edge, the popover still points at the icon's centre.
        QTest::newRow("icon at the right edge: kept on the screen, arrow over the icon")
            << QRect(1236, 0, 24, 24) << QRect(1040, 28, 240, 92) << true << 208;
        // The centre, 1268, is 228 from the popover's left edge at 1040, but the arrow is held 16
        // away from either side: 240 - 16 = 224.
        QTest::newRow("icon in the corner: the arrow stops short of the edge")
            << QRect(1256, 0, 24, 24) << QRect(1040, 28, 240, 92) << true << 224;
        // Centring would put the left edge at 12 - 120 = -108, which becomes 0. The arrow would
        // then belong at 12 and is raised to the minimum of 16.
        QTest::newRow("icon at the left edge: kept on the screen")
            << QRect(0, 0, 24, 24) << QRect(0, 28, 240, 92) << true << 16;
        // Above the icon, the top is 776 - 4 - 92 = 680. The centre is 1212, so the arrow sits at
        // 1212 - 1040 = 172.
        QTest::newRow("icon in a bottom panel: above it, arrow down")
            << QRect(1200, 776, 24, 24) << QRect(1040, 680, 240, 92) << false << 172;
    }

    void placement()
    {
        QFETCH(QRect, anchor);
        QFETCH(QRect, expected);
        QFETCH(bool, pointsUp);
        QFETCH(int, arrowX);
        // Passed as both the whole screen and its available area, so no panel affects these rows.
        const QRect screen(0, 0, 1280, 800);
        // The cursor plays no part when the icon's place is known.
        const WelcomePlacement placed = welcomePlacement(anchor, screen, screen, QPoint(10, 700), QSize(240, 92));
        QCOMPARE(placed.frame, expected);
        QCOMPARE(placed.pointsUp, pointsUp);
        QCOMPARE(placed.arrowCentreX, arrowX);
        // Drawn where it was placed.
        const WelcomeView view(pointsUp, arrowX);
        const auto* arrow = view.findChild<QLabel*>(QStringLiteral("welcomeArrow"));
        // QRect::center() rounds down: for an even width it gives the pixel just left of the
        // middle, and adding 1 yields the centre as welcomePlacement() counts it.
        QCOMPARE(arrow->geometry().center().x() + 1, arrowX);
    }

    // Without the icon's geometry the popover goes to the panel's side of the screen, in the corner
    // nearest the cursor, never over a panel.
    void placementWithoutTheIcon_data()
    {
        QTest::addColumn<QRect>("anchor");
        QTest::addColumn<QRect>("screen");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QPoint>("cursor");
        QTest::addColumn<QRect>("expected");
        QTest::addColumn<bool>("pointsUp");
        QTest::addColumn<int>("arrowX");

        const QRect screen(0, 0, 1280, 800);
        // The available area starts at 32, and a margin of 8 puts the top at 40. On the right,
        // 1280 - 8 - 240 = 1032, and the arrow follows the cursor: 1250 - 1032 = 218.
        QTest::newRow("top panel, cursor at its right end")
            << QRect() << screen << QRect(0, 32, 1280, 768) << QPoint(1250, 16) << QRect(1032, 40, 240, 92) << true
            << 218;
        QTest::newRow("top panel, cursor at its left end")
            << QRect() << screen << QRect(0, 32, 1280, 768) << QPoint(30, 10) << QRect(8, 40, 240, 92) << true << 22;
        // 500 is left of the middle at 640, so the left corner wins. The cursor is 492 from the
        // popover's edge, and the arrow stops at 224.
        QTest::newRow("top panel, cursor mid-screen: the arrow as near it as it goes")
            << QRect() << screen << QRect(0, 32, 1280, 768) << QPoint(500, 400) << QRect(8, 40, 240, 92) << true << 224;
        // The position 300, 300 must be ignored: the expected result is that of the first row,
        // which has no rectangle at all.
        QTest::newRow("zero-sized icon geometry counts as none")
            << QRect(300, 300, 0, 0) << screen << QRect(0, 32, 1280, 768) << QPoint(1250, 16)
            << QRect(1032, 40, 240, 92) << true << 218;
        // The available area ends at 752, so the top is 752 - 8 - 92 = 652.
        QTest::newRow("bottom panel: above it, arrow down")
            << QRect() << screen << QRect(0, 0, 1280, 752) << QPoint(1270, 790) << QRect(1032, 652, 240, 92) << false
            << 224;
        // A side panel favours neither top nor bottom, so the cursor's height decides. The left
        // edge is 48 + 8 = 56; the cursor at 20 lies outside the popover, and the arrow is held at
        // 16.
        QTest::newRow("left panel, cursor low: bottom-left corner")
            << QRect() << screen << QRect(48, 0, 1232, 800) << QPoint(20, 780) << QRect(56, 700, 240, 92) << false
            << 16;
        QTest::newRow("right panel, cursor high: top-right corner")
            << QRect() << screen << QRect(0, 0, 1232, 800) << QPoint(1260, 20) << QRect(984, 8, 240, 92) << true << 224;
        // Both edges are taken, and the cursor at 780 is nearer the bottom one. The arrow needs no
        // limiting: 1200 - 1032 = 168.
        QTest::newRow("top and bottom panels: the one nearer the cursor")
            << QRect() << screen << QRect(0, 28, 1280, 724) << QPoint(1200, 780) << QRect(1032, 652, 240, 92) << false
            << 168;
        QTest::newRow("no panel takes room: the top edge")
            << QRect() << screen << screen << QPoint(1152, 60) << QRect(1032, 8, 240, 92) << true << 120;
        // A second monitor right of the first: everything in its own coordinates.
        QTest::newRow("second screen, top panel")
            << QRect() << QRect(1280, 0, 1920, 1080) << QRect(1280, 24, 1920, 1056) << QPoint(3150, 12)
            << QRect(2952, 32, 240, 92) << true << 198;
    }

    void placementWithoutTheIcon()
    {
        QFETCH(QRect, anchor);
        QFETCH(QRect, screen);
        QFETCH(QRect, available);
        QFETCH(QPoint, cursor);
        QFETCH(QRect, expected);
        QFETCH(bool, pointsUp);
        QFETCH(int, arrowX);
        const WelcomePlacement placed = welcomePlacement(anchor, screen, available, cursor, QSize(240, 92));
        QCOMPARE(placed.frame, expected);
        QCOMPARE(placed.pointsUp, pointsUp);
        QCOMPARE(placed.arrowCentreX, arrowX);
        // The frame already equals the expected one, so this also holds the table itself to the
        // rule: a new row whose expected frame overlaps a panel fails here.
        QVERIFY(available.contains(placed.frame));
    }

    void aPopoverWithoutTheIconStaysOffThePanel()
    {
        // The offscreen screen has no panel: the popover lands inside its available area, in a corner
        // of the top edge.
        WelcomePopover popover(QRect(), 0);
        // Read from the running platform and not written as numbers, since the size of the test
        // screen is not the test's to choose.
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        QVERIFY(available.contains(popover.geometry()));
        QCOMPARE(popover.geometry().top(), available.top() + 8);
    }

    // The popover closes on a click anywhere: the X server's raw reports of button presses, as the
    // watcher reads them, decide.
    void whatCountsAsAClick_data()
    {
        QTest::addColumn<int>("responseType");
        QTest::addColumn<int>("extension");
        QTest::addColumn<int>("eventType");
        QTest::addColumn<int>("button");
        QTest::addColumn<bool>("click");

        // Must equal the literal 131 that whatCountsAsAClick() passes to isClick(); otherwise the
        // rows that expect a click would fail as events of a foreign extension.
        constexpr int opcode = 131;
        QTest::newRow("left button") << XCB_GE_GENERIC << opcode << XCB_INPUT_RAW_BUTTON_PRESS << 1 << true;
        QTest::newRow("middle button") << XCB_GE_GENERIC << opcode << XCB_INPUT_RAW_BUTTON_PRESS << 2 << true;
        QTest::newRow("right button") << XCB_GE_GENERIC << opcode << XCB_INPUT_RAW_BUTTON_PRESS << 3 << true;
        QTest::newRow("back button") << XCB_GE_GENERIC << opcode << XCB_INPUT_RAW_BUTTON_PRESS << 8 << true;
        // Sent by the server, it has the high bit set.
        QTest::newRow("left button, sent event")
            << (XCB_GE_GENERIC | 0x80) << opcode << XCB_INPUT_RAW_BUTTON_PRESS << 1 << true;
        // X reports scrolling as presses of buttons 4 to 7, so the event type alone cannot decide.
        // The back button above, number 8, counts as a click again.
        for (int wheel = 4; wheel <= 7; ++wheel)
            QTest::addRow("wheel step %d", wheel)
                << XCB_GE_GENERIC << opcode << XCB_INPUT_RAW_BUTTON_PRESS << wheel << false;
        QTest::newRow("release") << XCB_GE_GENERIC << opcode << XCB_INPUT_RAW_BUTTON_RELEASE << 1 << false;
        QTest::newRow("motion") << XCB_GE_GENERIC << opcode << XCB_INPUT_RAW_MOTION << 0 << false;
        QTest::newRow("another extension's event")
            << XCB_GE_GENERIC << opcode + 1 << XCB_INPUT_RAW_BUTTON_PRESS << 1 << false;
        // The other fields are those of a valid click, so the response type alone must make the
        // difference.
        QTest::newRow("a core button press (of a window of its own)")
            << int(XCB_BUTTON_PRESS) << opcode << XCB_INPUT_RAW_BUTTON_PRESS << 1 << false;
    }

    void whatCountsAsAClick()
    {
        QFETCH(int, responseType);
        QFETCH(int, extension);
        QFETCH(int, eventType);
        QFETCH(int, button);
        QFETCH(bool, click);
        // Zeroed first, so the fields the table does not set hold a known value. The casts lose
        // nothing for these rows; the opcode 132 of the foreign extension still fits in 8 bits.
        xcb_input_raw_button_press_event_t event{};
        event.response_type = std::uint8_t(responseType);
        event.extension = std::uint8_t(extension);
        event.event_type = std::uint16_t(eventType);
        event.detail = std::uint32_t(button);
        // An xcb event reaches its reader as a generic event and is told apart by its leading
        // fields, hence the cast.
        QCOMPARE(GlobalClickWatcher::isClick(reinterpret_cast<const xcb_generic_event_t*>(&event), 131), click);
    }

    void watchesNothingWithoutX11()
    {
        // Offscreen there is no X server to ask, whatever DISPLAY says: a click on a real desktop
        // must not close the popovers of a test run.
        GlobalClickWatcher watcher;
        QVERIFY(!watcher.isWatching());
    }
};

// Creates the application object before the test object, as widgets require. The moc file is
// included below it because the class with Q_OBJECT is defined in a source file and not in a
// header.
QTEST_MAIN(WelcomePopoverTest)
#include "test_welcome_popover.moc"
