// The menu panel on its own: where it opens, how tall it may grow, and what the wheel does to the
// highlight. The controller's use of it is tested with the menu.

#include "catalogue/ModelKey.h"
#include "catalogue/ParsedModel.h"
#include "platform/HoverableMenuRow.h"
#include "views/CommandRowView.h"
#include "views/MarqueeLabel.h"
#include "views/MenuPanel.h"
#include "views/ModelMenuItemView.h"
#include "views/PanelPlacement.h"
#include "views/RowStack.h"
#include "views/SearchFieldView.h"
#include "views/TabSwitcherView.h"

#include <QApplication>
#include <QCursor>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

namespace {

constexpr int rowWidth = 400;

// Builds a panel with the given number of model rows; %1 in the name becomes the row's index,
// counted from 0. The panel has no parent, so the caller must delete it, which the tests do
// through a unique_ptr.
MenuPanel* makePanel(int rows, const QString& name = QStringLiteral("Model-%1-7B"))
{
    auto* panel = new MenuPanel;
    panel->setFrameViews(new TabSwitcherView(Tab::local, rowWidth), new SearchFieldView(rowWidth), rowWidth);
    auto* stack = new RowStack(rowWidth);
    QList<QWidget*> views;
    for (int i = 0; i < rows; ++i) {
        const ParsedModel model(QStringLiteral("acme"), name.arg(i), QString(), Source::lmStudio);
        views.append(new ModelMenuItemView(model, 1000, false, rowWidth, 60));
    }
    stack->appendRows(views);
    panel->setContent(stack);
    return panel;
}

}   // namespace

class TestMenuPanel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void placement_data()
    {
        QTest::addColumn<QRect>("icon");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QSize>("wanted");
        QTest::addColumn<QRect>("expected");
        // The expected rectangles keep 4 points between the menu and both the icon and the
        // screen's edges. Here x is 1280 - 4 - 400 = 876, as the menu would not fit if it began at
        // the icon's 1200, and y is 32 + 4 = 36.
        const QSize menu(400, 500);
        QTest::newRow("top panel: below, clamped to the right edge")
            << QRect(1200, 0, 24, 32) << QRect(0, 32, 1280, 768) << menu << QRect(876, 36, 400, 500);
        // The menu's bottom edge stays 4 points over the icon's top: 776 - 4 - 500 = 272.
        QTest::newRow("bottom panel: above, its bottom over the icon")
            << QRect(1200, 776, 24, 24) << QRect(0, 0, 1280, 776) << menu << QRect(876, 272, 400, 500);
        // The menu starts 4 points past the panel's right edge, at 32 + 4 = 36. With y at 296 it
        // ends at 796, 4 points short of the bottom at 800.
        QTest::newRow("left panel: to the right of it")
            << QRect(0, 300, 32, 24) << QRect(32, 0, 1248, 800) << menu << QRect(36, 296, 400, 500);
        // The menu's right edge stays 4 points before the icon: 1248 - 4 - 400 = 844.
        QTest::newRow("right panel: to the left of it")
            << QRect(1248, 300, 32, 24) << QRect(0, 0, 1248, 800) << menu << QRect(844, 296, 400, 500);
        // The available area covers the whole screen here, so it does not tell which side the
        // desktop panel is on, and the icon's own position has to decide.
        QTest::newRow("no work area, icon at the top: below the icon")
            << QRect(1200, 0, 24, 32) << QRect(0, 0, 1280, 800) << menu << QRect(876, 36, 400, 500);
        // Above the icon y is 770 - 4 - 500 = 266. The menu can begin at the icon's left edge,
        // since 600 + 400 = 1000 is well inside 1280.
        QTest::newRow("no work area, icon at the bottom: above the icon")
            << QRect(600, 770, 24, 30) << QRect(0, 0, 1280, 800) << menu << QRect(600, 266, 400, 500);
        // The area ends at 32 + 768 = 800. From 36 down to 796 there are 760 points, so that is
        // all the height the menu gets.
        QTest::newRow("taller than the room: cut to it")
            << QRect(1200, 0, 24, 32) << QRect(0, 32, 1280, 768) << QSize(400, 2000) << QRect(876, 36, 400, 760);
        // The test's cursor is at (700, 400). A menu of 500 would reach 900 from there, so it
        // moves up to 800 - 4 - 500 = 296, while x can stay.
        QTest::newRow("no icon geometry: at the cursor, kept inside")
            << QRect() << QRect(0, 0, 1280, 800) << menu << QRect(700, 296, 400, 500);
        // A rectangle without size counts as no icon, whatever its position. From the cursor the
        // menu ends at 400 + 300 = 700, so nothing has to move.
        QTest::newRow("zero-sized geometry: at the cursor")
            << QRect(10, 10, 0, 0) << QRect(0, 0, 1280, 800) << QSize(400, 300) << QRect(700, 400, 400, 300);
    }
    void placement()
    {
        QFETCH(QRect, icon);
        QFETCH(QRect, available);
        QFETCH(QSize, wanted);
        QFETCH(QRect, expected);
        const PanelPlacement placement(icon, available, QPoint(700, 400));
        const QRect placed = placement.place(wanted);
        QCOMPARE(placed, expected);
        QVERIFY(available.contains(placed));
        // Holds for the two rows without an icon as well, because intersects() is false for a null
        // rectangle.
        QVERIFY(!placed.intersects(icon));
    }

    void neverTallerThanTheScreen_data()
    {
        QTest::addColumn<int>("rows");
        QTest::newRow("a few rows: as tall as they are") << 5;
        QTest::newRow("a thousand rows: the screen, scrolling") << 1000;
    }
    void neverTallerThanTheScreen()
    {
        QFETCH(int, rows);
        std::unique_ptr<MenuPanel> panel(makePanel(rows));
        // An empty icon rectangle makes the panel open at the given point, so the test needs no
        // tray icon.
        panel->popup(QRect(), QPoint(30, 30));
        QVERIFY(QTest::qWaitForWindowExposed(panel.get()));
        const QRect screen = panel->screen()->availableGeometry();
        QVERIFY(screen.contains(panel->frameGeometry()));
        auto* scroller = panel->findChild<QScrollArea*>();
        QCOMPARE(scroller->verticalScrollBar()->isVisible(), rows > 5);
        // Five rows must fit exactly, with no gap under the last one and nothing cut off. For the
        // long list the height depends on the screen, so it is not compared.
        if (rows == 5)
            QCOMPARE(scroller->height(), rows * ModelMenuItemView::rowHeight);
        // The quit row is always inside the panel, below the content.
        CommandRowView* quit = panel->quitRow();
        QVERIFY(panel->rect().contains(QRect(quit->pos(), quit->size())));
        QVERIFY(quit->y() >= scroller->geometry().bottom());
        QVERIFY(quit->isVisible());
    }

    // Rows filtered away or coming back while the panel is open never move its edges: the scroll bar's
    // room is kept whether the content scrolls or not.
    void widthStaysWhileTheScrollBarComesAndGoes()
    {
        std::unique_ptr<MenuPanel> panel(makePanel(200));
        const QRect icon(1000, 0, 24, 24);
        panel->popup(icon, QPoint());
        QVERIFY(QTest::qWaitForWindowExposed(panel.get()));
        auto* scroller = panel->findChild<QScrollArea*>();
        QVERIFY(scroller->verticalScrollBar()->isVisible());
        // Taken while the scroll bar shows. Both later states are compared with it: first the left
        // edge and the width, then the whole geometry once the rows are back.
        const QRect scrolling = panel->geometry();
        RowStack* stack = panel->content();
        // Leaves only the first three rows visible, few enough for the scroll bar to go. Changing
        // the rows' visibility is followed by refit(), which fits the panel to what is left.
        for (qsizetype i = 3; i < stack->rows().size(); ++i)
            stack->setRowVisible(stack->rows().at(i), false);
        panel->refit();
        QTRY_VERIFY(!scroller->verticalScrollBar()->isVisible());
        QCOMPARE(panel->geometry().left(), scrolling.left());
        QCOMPARE(panel->geometry().width(), scrolling.width());
        // The rows keep their width, and the room stays empty.
        QCOMPARE(stack->rows().first()->width(), rowWidth);
        for (QWidget* row : stack->rows())
            stack->setRowVisible(row, true);
        panel->refit();
        QTRY_VERIFY(scroller->verticalScrollBar()->isVisible());
        QCOMPARE(panel->geometry(), scrolling);
    }

    void reorderedAndFilteredRowsGetTheirOwnClicks()
    {
        // Enough rows for several pages; dealing them out like cards (odd rows first, then even) scatters
        // the rows of every page over the whole list.
        std::unique_ptr<MenuPanel> panel(makePanel(150));
        panel->popup(QRect(), QPoint(30, 30));
        QVERIFY(QTest::qWaitForWindowExposed(panel.get()));
        RowStack* stack = panel->content();
        const QList<QWidget*> built = stack->rows();
        QList<QWidget*> dealt;
        // With 150 rows the new order is 1, 3, ... 149, then 0, 2, ... 148.
        for (const int parity : {1, 0}) {
            for (qsizetype i = parity; i < built.size(); i += 2)
                dealt.append(built.at(i));
        }
        stack->reorderRows(0, dealt);
        // Hides the rows built as 0, 5, 10 and so on, 30 of the 150. The rows clicked further
        // down, 1, 71 and 148, are not among them.
        for (qsizetype i = 0; i < built.size(); i += 5)
            stack->setRowVisible(built.at(i), false);
        panel->refit();

        // What the scroll area shows; rows far from it may be left undrawn.
        auto* scroll = panel->findChild<QScrollArea*>();
        // In the stack's coordinates: the scroll bar's value is the y of the first line in view,
        // and the viewport's height tells how far the view reaches.
        const QRect inSight(0, scroll->verticalScrollBar()->value(), stack->width(), scroll->viewport()->height());
        int y = 0;
        for (QWidget* row : stack->rows()) {
            // A hidden row takes no room, so y stays where it is and the next visible row has to
            // start there.
            if (row->isHidden()) {
                QVERIFY(!row->isVisibleTo(panel.get()));
                continue;
            }
            // Stacked in list order without gaps, and, in sight, drawn and what the pointer finds there.
            const QRect box(0, y, stack->width(), row->height());
            // A row's geometry is relative to its parent widget, so the parent's position is added
            // to get coordinates that can be compared with y.
            QCOMPARE(row->geometry().translated(row->parentWidget()->pos()), box);
            // QRect::bottom() is the last line inside the rectangle, so the next row begins one
            // below it. A row of height 22 at y 0 has its bottom at 21 and the next one starts at
            // 22.
            y = box.bottom() + 1;
            if (!box.intersects(inSight))
                continue;
            QVERIFY(row->isVisibleTo(panel.get()));
            // childAt() returns the innermost widget, which may be a label within the row. The
            // loop climbs until it meets a widget that is in the stack's list.
            QWidget* hit = stack->childAt(box.center());
            while (hit && hit->parentWidget() && !stack->rows().contains(hit))
                hit = hit->parentWidget();
            QCOMPARE(hit, row);
        }
        QCOMPARE(stack->height(), y);

        // A real click, through the window, reaches the row under it, and only that row.
        QString tappedKey;
        for (QWidget* row : built) {
            auto* modelRow = static_cast<ModelMenuItemView*>(row);
            // The keys are appended, not assigned. If one click reached two rows, both keys would
            // be joined in the string and the comparison would fail.
            connect(modelRow, &ModelMenuItemView::tapped, this,
                    [&tappedKey, modelRow] { tappedKey += loadedModelKey(modelRow->model()); });
        }
        auto* scroller = panel->findChild<QScrollArea*>();
        // In the dealt order these rows stand at positions 0, 35 and 149, so the clicks cover the
        // start, the first half and the end of the list.
        for (const qsizetype index : {1, 71, 148}) {
            auto* row = static_cast<ModelMenuItemView*>(built.at(index));
            scroller->ensureWidgetVisible(row, 0, 0);
            tappedKey.clear();
            // Sent to the window instead of the row, so that Qt itself has to find the widget
            // under the point. The point is mapped after the scroll above, since scrolling moves
            // the row within the panel.
            QTest::mouseClick(panel->windowHandle(), Qt::LeftButton, {}, row->mapTo(panel.get(), QPoint(40, 10)));
            QCOMPARE(tappedKey, QStringLiteral("acme/model-%1-7b").arg(index));
        }
        panel->close();
    }

    // The quit row asks to quit by a click, by Return while it is highlighted and by Ctrl+Q; the panel
    // only asks.
    void quitRowAsksToQuit()
    {
        std::unique_ptr<MenuPanel> panel(makePanel(3));
        // The spy keeps counting through the test, so the three ways to quit must bring it to 1, 2
        // and 3.
        QSignalSpy quits(panel.get(), &MenuPanel::quitRequested);
        panel->popup(QRect(), QPoint(30, 30));
        QVERIFY(QTest::qWaitForWindowExposed(panel.get()));
        CommandRowView* quit = panel->quitRow();
        QTest::mouseClick(panel->windowHandle(), Qt::LeftButton, {}, quit->mapTo(panel.get(), QPoint(40, 10)));
        QCOMPARE(quits.count(), 1);
        quit->showHover();   // as the pointer or Down and Up leave it
        QCOMPARE(panel->highlightedRow(), quit);
        QTest::keyClick(panel->windowHandle(), Qt::Key_Return);
        QCOMPARE(quits.count(), 2);
        QTest::keyClick(panel->windowHandle(), Qt::Key_Q, Qt::ControlModifier);
        QCOMPARE(quits.count(), 3);
        // The request alone must not close the panel; that is left to whoever receives the signal.
        QVERIFY(panel->isVisible());
        panel->close();
    }

    void wheelMovesTheHighlightToTheRowUnderThePointer()
    {
        std::unique_ptr<MenuPanel> panel(makePanel(100));
        panel->popup(QRect(), QPoint(30, 30));
        QVERIFY(QTest::qWaitForWindowExposed(panel.get()));
        auto* scroller = panel->findChild<QScrollArea*>();
        const QList<QWidget*> rows = panel->content()->rows();
        auto* third = static_cast<ModelMenuItemView*>(rows.at(2));
        // A fixed point on the screen, taken before the scroll. The rows move under it, so it must
        // end up in a different row although the pointer itself stays still.
        const QPoint pointer = third->mapToGlobal(QPoint(50, ModelMenuItemView::rowHeight / 2));
        // The real cursor goes to the same point that the wheel event carries, so both agree on
        // where the pointer is.
        QCursor::setPos(pointer);
        third->showHover();
        QVERIFY(third->isRowHovered());

        const QPoint inViewport = scroller->viewport()->mapFromGlobal(pointer);
        // An angle of -120 is one notch of an ordinary wheel, turned so that the content scrolls
        // down. The pixel delta is left empty, as with a mouse that reports only notches.
        QWheelEvent wheel(inViewport, pointer, QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(scroller->viewport(), &wheel);
        QVERIFY(scroller->verticalScrollBar()->value() > 0);
        // Polled because the highlight need not have moved by the time sendEvent() returns.
        QTRY_VERIFY(!third->isRowHovered());
        QWidget* highlighted = panel->highlightedRow();
        QVERIFY(highlighted);
        QVERIFY(highlighted != third);
        QVERIFY(QRect(highlighted->mapToGlobal(QPoint(0, 0)), highlighted->size()).contains(pointer));
        panel->close();
    }

    void wheelRestartsTheMarqueeFromTheStart()
    {
        // Names too long for the row scroll under the pointer. After a wheel scroll the row that comes
        // under the pointer starts its scroll with the beginning of its name in view, and the row that
        // moved away shows its name from the start again.
        std::unique_ptr<MenuPanel> panel(
            makePanel(100, QStringLiteral("Kestrel-%1-Reasoning-Instruct-Extended-Context-Preview-Edition-Final")));
        panel->popup(QRect(), QPoint(30, 30));
        QVERIFY(QTest::qWaitForWindowExposed(panel.get()));
        auto* scroller = panel->findChild<QScrollArea*>();
        auto* third = static_cast<ModelMenuItemView*>(panel->content()->rows().at(2));
        const QPoint pointer = third->mapToGlobal(QPoint(50, ModelMenuItemView::rowHeight / 2));
        QCursor::setPos(pointer);
        third->showHover();
        QVERIFY(third->titleLabel()->isMarqueeing());
        // The title must have left its start clearly before the wheel turns. Otherwise the final
        // check for offset 0 would also pass if nothing had been reset.
        QTRY_VERIFY(third->titleLabel()->leadingOffset() < -5);

        QWheelEvent wheel(scroller->viewport()->mapFromGlobal(pointer), pointer, QPoint(), QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(scroller->viewport(), &wheel);
        // The null check comes first, since there may be no highlighted row for a moment. The cast
        // below relies on this wait having found one.
        QTRY_VERIFY(panel->highlightedRow() && panel->highlightedRow() != third);
        auto* under = static_cast<ModelMenuItemView*>(panel->highlightedRow());
        QVERIFY(under->titleLabel()->isMarqueeing());
        // The new row's scroll may already have begun, so the check allows just under 2 points. An
        // offset carried over from the old row, beyond -5, would fail it.
        QVERIFY(under->titleLabel()->leadingOffset() > -2);
        QVERIFY(!third->titleLabel()->isMarqueeing());
        QCOMPARE(third->titleLabel()->leadingOffset(), 0.0);
        panel->close();
    }
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    TestMenuPanel test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_menu_panel.moc"
